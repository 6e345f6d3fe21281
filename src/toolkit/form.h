#pragma once
// The one top-level window: fixed client area in twips, a persistent canvas.

#include <QIcon>
#include <QWidget>
#include <functional>

#include "toolkit/canvas.h"
#include "toolkit/event_loop.h"

namespace tk::wm {
class Keeper;
}
namespace tk {
class Control;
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

    // The window icon, made and set just after the window is first shown:
    // decoding every size and handing them (a few hundred kB) to the X
    // server would otherwise hold back that first showing by milliseconds.
    void set_icon_when_shown(std::function<QIcon()> make) { make_icon_ = std::move(make); }

    // Gives `c` the focus the window opens with, drawn as the focus is
    // after a Tab: a keyboard user sees at once where a first Space goes.
    void focus_at_start(const Control& c);

    // What the close box runs before the program ends; the window gives it
    // its exit procedure, so the two ways out do the same.
    void on_close(std::function<void()> handler) { on_close_ = std::move(handler); }

protected:
    void showEvent(QShowEvent* event) override;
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
    std::function<QIcon()> make_icon_;
    std::function<void()> on_close_;
    bool focus_shown_at_start_ = false;
};

}  // namespace tk
