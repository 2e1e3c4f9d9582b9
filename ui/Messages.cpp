/*
 * Keeps two process-wide callbacks, one that shows messages and one that asks for a save path,
 * each in a function-local static. The Set functions replace them, and the Send and Ask functions
 * call them only when one is set. Also formats exception texts, adding a full stop when they end
 * in a letter or digit.
 */
#include "ui/Messages.h"

#include <cstdint>

namespace tavrelo::ui {

namespace {

// The last code point of a UTF-8 text (0 when it is empty or malformed).
std::uint32_t LastCodePoint(const std::string& text) {
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return 0;
    --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t length = text.size() - start;
    if (lead < 0x80) return length == 1 ? lead : 0;
    const int expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // The lead byte must announce exactly the bytes that follow. For example, "а" is 0xD0 0xB0:
    // lead 0xD0 expects 2, which gives (0xD0 & 0x1F) << 6 | 0x30 = 0x430.
    if (static_cast<std::size_t>(expected) != length) return 0;
    std::uint32_t cp = lead & (0x7F >> expected);
    for (std::size_t i = start + 1; i < text.size(); ++i) cp = cp << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

// Letters and digits of the scripts the program's texts use: ASCII, the
// Latin letters beyond it, Greek and Cyrillic.
bool IsLetterOrDigit(std::uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x3FF) ||
           (c >= 0x400 && c <= 0x52F);
}

std::function<void(const Message&)>& Sink() {
    static std::function<void(const Message&)> sink;
    return sink;
}

}  // namespace

void SetMessageSink(std::function<void(const Message&)> sink) { Sink() = std::move(sink); }

namespace {

SaveDialogSink& SaveSink() {
    static SaveDialogSink sink;
    return sink;
}

}  // namespace

void SetSaveDialogSink(SaveDialogSink sink) { SaveSink() = std::move(sink); }

bool AskSaveSink(const std::string& suggestedName, std::string& path) {
    if (!SaveSink()) return false;
    // An empty optional from the dialog leaves path as ""; true means only that a sink was there
    // to ask.
    path = SaveSink()(suggestedName).value_or("");
    return true;
}

bool SendToSink(MessageKind kind, const std::string& caption, const std::string& text) {
    if (!Sink()) return false;
    Sink()(Message{kind, caption, text});
    return true;
}

std::string ExceptionText(const char* what) {
    std::string text = what ? what : "";
    // A null what gives "", and a text ending in punctuation such as "." or ")" is left as it is.
    if (IsLetterOrDigit(LastCodePoint(text))) text += '.';
    return text;
}

void ShowException(IMessageView& view, const std::exception& e) {
    view.ShowMessage(MessageKind::Error, kAppTitle, ExceptionText(e.what()));
}

}  // namespace tavrelo::ui
