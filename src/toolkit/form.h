#pragma once
// The one top-level window: fixed client area in twips, a persistent canvas.

#include <QWidget>

#include "toolkit/canvas.h"
#include "toolkit/event_loop.h"

namespace tk::wm {
class Keeper;
}

namespace tk {

class Form : public QWidget {
    Q_OBJECT
public:
    // A window of a fixed client size with minimise and close boxes only.
    // `fallback_family`, when given, is where the window's font (controls and
    // canvas alike) looks for glyphs its own family lacks.
    Form(EventLoop& loop, const QString& caption, int width_twips, int height_twips,
         const QString& fallback_family = QString());

    EventLoop& loop() const { return loop_; }
    Canvas& canvas() { return canvas_; }
    int width_twips() const { return width_twips_; }
    int height_twips() const { return height_twips_; }

    // Shows the window centred on its screen, by its outer frame where a
    // window manager frames it; the window manager is asked to offer the
    // user neither move nor resize nor maximise, and from then on the window
    // goes back to its place, size and state whatever changed them.
    void show_centred();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The title bar's close box ends the program at once, like the exit button.
    void closeEvent(QCloseEvent* event) override;

private:
    EventLoop& loop_;
    int width_twips_;
    int height_twips_;
    Canvas canvas_;
    // A repaint draws thousands of lines; ask Qt for one redraw, not thousands.
    bool redraw_pending_ = false;
    wm::Keeper* keeper_ = nullptr;  // a child of the window
};

}  // namespace tk
