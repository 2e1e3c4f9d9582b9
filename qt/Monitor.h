// TFormMonitor: the Qt view of the frame monitor, a window that lists the
// frames on the line while it is open (ui::TFrameMonitor is its model).
#pragma once

#include <QDialog>
#include <QListWidget>

#include "ui/Monitor.h"

namespace tavrelo::qt {

class TFormMonitor : public QDialog, public ui::IMonitorView {
    Q_OBJECT

public:
    explicit TFormMonitor(QWidget* parent = nullptr);
    ui::TFrameMonitor& Model() { return model_; }
    QListWidget* List() const { return LBFrames; }

    // ui::IMonitorView
    void Appended(const std::string& line) override;
    void DroppedFront(std::size_t count) override;
    void Cleared() override { LBFrames->clear(); }

    // "Сохранить…": asks where, and writes the lines there; a failure is told.
    void SaveLines();

protected:
    // The monitor lists while its window shows, and costs nothing otherwise.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QListWidget* LBFrames = nullptr;
    ui::TFrameMonitor model_{this};
};

}  // namespace tavrelo::qt
