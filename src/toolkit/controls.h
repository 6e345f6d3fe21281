#pragma once
// The standard controls of the window, placed in twips, in the window's own terms.
//
// Each control keeps its state (caption, text, value, selection, enabled)
// itself and mirrors it into a Qt widget, which only shows it. Nothing the
// program compares is read back from a widget: a desktop may rewrite widget
// texts behind the program's back (Plasma inserts "&" accelerators into the
// captions of buttons and labels). Handlers and tests read and write plain
// values, and a test's click() does what a user's click does: change the
// state, then run the handler.

#include <QFont>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>

#include "toolkit/units.h"

class QWidget;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QRadioButton;
class QLabel;
class QGroupBox;

namespace tk {

// Where a control sits: its parent (the window or a frame) and its place in
// twips, counted from the parent's top-left corner.
struct Place {
    int left, top, width, height;
};

class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;
    QWidget* widget() const { return widget_; }
    Place place() const { return place_; }
    void set_fore_colour(Colour c);
    void set_font(const QFont& f);
    bool enabled() const { return enabled_; }
    void set_enabled(bool on);

    // What assistive technology (a screen reader) reads out for the control:
    // its name, and a description where the name alone does not say what
    // it does. A control with a caption is named by it until it is given a
    // name of its own.
    void set_accessible_name(const QString& name);
    QString accessible_name() const;
    void set_accessible_description(const QString& text);
    QString accessible_description() const;

protected:
    Control(QWidget* widget, Place place);
    // The caption as a name: read, not laid out (see spoken()).
    void name_by_caption(const QString& caption);
    QWidget* widget_;  // owned by its Qt parent
    Place place_;
    bool enabled_ = true;
    bool named_ = false;  // given a name of its own
};

// A caption as it is read rather than as it is laid out: the blanks that
// space out Chinese characters (" 現 在 溫 度") are left out, other runs of
// blanks become one and the ends are trimmed ("ComPort 設定", "溫度 1").
// A screen reader would otherwise read each spaced-out character as a word.
QString spoken(const QString& caption);

class TextBox final : public Control {
public:
    struct Flags {
        bool read_only = false;
        bool centred = false;
    };
    TextBox(QWidget* parent, Place place, const QString& text, Flags flags);
    const QString& text() const { return text_; }
    void set_text(const QString& text);
    bool read_only() const;
    bool centred() const;
    // What a user's typing does: replaces the text, unless the box is read-only.
    bool type(const QString& text);
    // Makes the box's font smaller where `widest`, the widest text it will
    // hold, would come nearer its frame than kTextClearance pixels: a box
    // laid out for another system's font keeps its digits off its border.
    void fit_font(const QString& widest);
    static constexpr int kTextClearance = 2;

private:
    QLineEdit* edit_;
    QString text_;
    bool read_only_;
    bool centred_;
};

class Clickable : public Control {
public:
    void on_click(std::function<void()> handler) { handler_ = std::move(handler); }

protected:
    using Control::Control;
    void run_handler() {
        if (handler_) {
            handler_();
        }
    }
    std::function<void()> handler_;
};

class CommandButton final : public Clickable {
public:
    CommandButton(QWidget* parent, Place place, const QString& caption);
    const QString& caption() const { return caption_; }
    void set_caption(const QString& caption);
    // A click on an enabled button runs its handler.
    void click();

private:
    QPushButton* button_;
    QString caption_;
};

class CheckBox final : public Clickable {
public:
    CheckBox(QWidget* parent, Place place, const QString& caption, int value);
    const QString& caption() const { return caption_; }
    // 1 ticked, 0 not ticked.
    int value() const { return value_; }
    void set_value(int v);
    // Toggles the box, then runs the handler.
    void click();

private:
    QCheckBox* box_;
    QString caption_;
    int value_;
};

class OptionButton final : public Clickable {
public:
    OptionButton(QWidget* parent, Place place, const QString& caption, bool selected);
    const QString& caption() const { return caption_; }
    bool selected() const { return selected_; }
    // Selecting one option of a frame deselects the others.
    void set_selected(bool on);
    // Selects the option, then runs the handler.
    void click();

private:
    QRadioButton* radio_;
    QString caption_;
    bool selected_;
};

class Label final : public Control {
public:
    Label(QWidget* parent, Place place, const QString& caption);
    const QString& caption() const { return caption_; }
    QFont font() const;
    // Widens the label to the right when its text would be clipped, as a
    // label sized for another system's font metrics may be.
    void fit_width();

private:
    QLabel* label_;
    QString caption_;
};

// A classic frame: its caption sits on the top border line, which runs at
// half the caption's height, so controls placed near the frame's top stand
// inside it, below the line.
class Frame final : public Control {
public:
    Frame(QWidget* parent, Place place, const QString& caption);
    const QString& caption() const { return caption_; }
    // The parent for the controls inside the frame.
    QWidget* inside() const { return widget_; }
    // Where the top border line runs, in pixels from the frame's top.
    int border_top() const;

private:
    QString caption_;
};

// The keyboard's tab order: focus moves through the controls in the order
// given (controls that take no focus are passed over by Qt, and so are
// read-only text boxes, which take the focus from a click only).
void set_tab_order(std::initializer_list<const Control*> order);

// An indexed control: members numbered from 0 (with gaps allowed), one
// handler for all of them that receives the member's index.
template <class T>
class ControlArray {
public:
    template <class... Args>
    T& add(std::int16_t index, Args&&... args) {
        auto [it, fresh] =
            members_.emplace(index, std::make_unique<T>(std::forward<Args>(args)...));
        if (!fresh) {
            throw std::logic_error("control array member added twice");
        }
        return *it->second;
    }
    T& operator()(int index) const {
        auto it = members_.find(static_cast<std::int16_t>(index));
        if (it == members_.end()) {
            throw std::out_of_range("control array has no such member");
        }
        return *it->second;
    }
    bool has(int index) const { return members_.count(static_cast<std::int16_t>(index)) != 0; }
    std::size_t count() const { return members_.size(); }
    void on_click(std::function<void(std::int16_t)> handler) {
        for (auto& [index, member] : members_) {
            member->on_click([handler, i = index] { handler(i); });
        }
    }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }

private:
    std::map<std::int16_t, std::unique_ptr<T>> members_;
};

}  // namespace tk
