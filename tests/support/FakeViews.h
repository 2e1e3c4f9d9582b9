// Views for the window rules that record what the rules show, so that the
// rules can be tested without a toolkit. Every modal message is recorded,
// never shown.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/Connection.h"
#include "ui/Unit1.h"
#include "ui/uOptions.h"

namespace tavrelo::test {

// One call to ShowMessage, with its kind, caption and text, kept in the order the calls came so
// that tests can compare each part.
struct RecordedMessage {
    ui::MessageKind kind;
    std::string caption;
    std::string text;
};

// An edit control: its text, colour and enabled state.
struct FakeField : ui::IValEditView {
    // Text() returns exactly what SetText stored or what a test assigned, with nothing in between
    // to format it.
    std::string text;
    // A new field reports white and enabled until a rule changes it.
    ui::FieldColor color = ui::FieldColor::White;
    bool enabled = true;

    std::string Text() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
    void SetColor(ui::FieldColor c) override { color = c; }
    void SetEnabled(bool e) override { enabled = e; }
};

// Records messages; a front end's catch point runs `action` with this view.
struct FakeMessages {
    // Tests clear this between steps so that they count only the messages of the step they check.
    std::vector<RecordedMessage> messages;
    void Record(ui::MessageKind kind, const std::string& caption, const std::string& text) {
        messages.push_back({kind, caption, text});
    }
};

struct FakeForm1View : ui::IForm1View, FakeMessages {
    // Holds the last value set for each control; indexing a control that was never set inserts
    // false.
    std::map<ui::Control, bool> checked, enabled;
    std::map<ui::Control, std::string> tips;
    // Stays -1 until SetItemIndex is called; the control argument is ignored, so only the last
    // index set on any control is kept.
    int itemIndex = -1;
    // Counts Repaint calls for all controls together.
    int repaints = 0;
    FakeField address, monitor;
    // MoveTo changes only left and top, so the other two members keep these starting values.
    ui::Rect frame{120, 80, 482, 273};
    ui::Rect desktop{0, 0, 1920, 1080};
    bool closed = false;
    std::vector<ui::Control> opened;
    // PickDevice's answer; while this is left empty, PickDevice returns nullopt.
    std::function<std::optional<std::string>(std::uint32_t, const std::string&)> picker;

    void SetChecked(ui::Control c, bool on) override { checked[c] = on; }
    void SetEnabled(ui::Control c, bool on) override { enabled[c] = on; }
    void SetItemIndex(ui::Control, int index) override { itemIndex = index; }
    void SetTip(ui::Control c, const std::string& text) override { tips[c] = text; }
    void Repaint(ui::Control) override { ++repaints; }
    // Only VEAddress maps to `address`; every other control gets `monitor`.
    ui::IValEditView& FieldView(ui::Control c) override { return c == ui::Control::VEAddress ? address : monitor; }
    ui::Rect FrameGeometry() const override { return frame; }
    ui::Rect VirtualDesktop() const override { return desktop; }
    void MoveTo(int left, int top) override {
        frame.left = left;
        frame.top = top;
    }
    void Close() override { closed = true; }
    void OpenDialog(ui::Control which) override { opened.push_back(which); }
    std::optional<std::string> PickDevice(std::uint32_t port, const std::string& current) override {
        return picker ? picker(port, current) : std::nullopt;
    }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override {
        Record(kind, caption, text);
    }
};

struct FakeOptionsView : ui::IOptionsView, FakeMessages {
    // operator[] creates a field on first use, so FieldView never fails, and a test can set a
    // field's text before the rule reads it.
    std::map<ui::Control, FakeField> fields;
    // Keeps only the last control focused; None until Focus is called.
    ui::Control focused = ui::Control::None;
    bool closedOk = false;

    ui::IValEditView& FieldView(ui::Control c) override { return fields[c]; }
    void Focus(ui::Control c) override { focused = c; }
    void CloseOk() override { closedOk = true; }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override {
        Record(kind, caption, text);
    }
};

struct FakeConnectView : ui::IConnectView, FakeMessages {
    std::string number;
    // True between StartTimer and StopTimer, so a test can tell whether polling is on.
    bool timer = false;
    // Two flags, so that a test can tell an OK close from a cancel.
    bool closedOk = false, closedCancel = false;

    std::string NumberText() const override { return number; }
    void SetNumberText(const std::string& t) override { number = t; }
    void StartTimer() override { timer = true; }
    void StopTimer() override { timer = false; }
    void CloseOk() override { closedOk = true; }
    void CloseCancel() override { closedCancel = true; }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override {
        Record(kind, caption, text);
    }
};

// Runs a rule as a front end's one catch point does: an error it raises is
// shown in the "Tavrelo" box of `view`.
template <typename View, typename F>
void Guarded(View& view, F&& rule) {
    // Only std::exception and the types derived from it are caught; anything else passes on to the
    // test.
    try {
        rule();
    } catch (const std::exception& e) {
        // The error becomes a message on `view`, so it lands in that view's recorded messages
        // instead of failing the test.
        ui::ShowException(view, e);
    }
}

}  // namespace tavrelo::test
