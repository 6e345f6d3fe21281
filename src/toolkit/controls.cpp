#include "toolkit/controls.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QStylePainter>
#include <algorithm>

namespace tk {
namespace {

// The window's check boxes are laid out for a smaller indicator than today's
// styles draw: T1..T9 are 12 px high and the style's box would lose its top
// and bottom borders there. This style, on check boxes and option buttons
// only, shrinks the indicator to the control's height (the styles scale the
// box and its tick to the rectangle they are given), so it is drawn whole.
// Their captions are small and in a thin face: antialiased at one device
// pixel per pixel, "T1" in red came out pink. Drawn without antialiasing
// below two device pixels per pixel, the caption shows its fore colour.
class FittedIndicatorStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight:
                return widget ? std::min(value, widget->height()) : value;
            default:
                return value;
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if ((element == CE_CheckBoxLabel || element == CE_RadioButtonLabel) &&
            painter->device()->devicePixelRatioF() < 2.0) {
            painter->save();
            QFont f = painter->font();
            f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::NoAntialias));
            painter->setFont(f);
            QProxyStyle::drawControl(element, option, painter, widget);
            painter->restore();
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

QStyle* fitted_indicator_style() {
    // One for the whole program; it goes with the application object.
    static QPointer<FittedIndicatorStyle> style;
    if (!style) {
        style = new FittedIndicatorStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

// Return and Enter press a focused button as Space does, whether or not the
// window is a dialog; a held key presses it once.
class PushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::NoModifier) {
            if (!event->isAutoRepeat()) {
                click();
            }
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// The frame of older desktops: an etched line whose top runs through the
// middle of the caption, the caption standing on it a little in from the
// left. The style's own group box puts its caption above the frame and the
// line where the controls of the top row stand.
class ClassicFrame final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    int border_top() const { return fontMetrics().height() / 2; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFontMetrics fm = fontMetrics();
        const int advance = fm.horizontalAdvance(title());
        // A little in from the left; a caption too long for that (the
        // history frame's, in the Ming face) moves left until it ends as
        // far in from the right edge as it starts from the left, so it
        // never runs into the frame's right edge.
        const int indent = std::clamp((width() - advance) / 2, 0, 6);
        const QRect caption(indent, 0, std::min(advance, width() - 2 * indent), fm.height());
        p.save();
        if (!title().isEmpty()) {
            p.setClipRegion(QRegion(rect()) - QRegion(caption));
        }
        qDrawShadeRect(&p, rect().adjusted(0, border_top(), 0, 0), palette(), true, 1, 0);
        p.restore();
        style()->drawItemText(&p, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                              palette(), isEnabled(), title(), QPalette::WindowText);
    }
};

}  // namespace

Control::Control(QWidget* widget, Place place) : widget_(widget), place_(place) {
    widget_->setGeometry(twips_rect(place.left, place.top, place.width, place.height));
}

void Control::set_fore_colour(Colour c) {
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::WindowText, to_qcolor(c));
    pal.setColor(QPalette::ButtonText, to_qcolor(c));
    pal.setColor(QPalette::Text, to_qcolor(c));
    widget_->setPalette(pal);
}

void Control::set_font(const QFont& f) {
    widget_->setFont(f);
}

void Control::set_enabled(bool on) {
    enabled_ = on;
    widget_->setEnabled(on);
}

void Control::set_accessible_name(const QString& name) {
    named_ = true;
    widget_->setAccessibleName(name);
}

QString Control::accessible_name() const {
    return widget_->accessibleName();
}

void Control::set_accessible_description(const QString& text) {
    widget_->setAccessibleDescription(text);
}

QString Control::accessible_description() const {
    return widget_->accessibleDescription();
}

void Control::name_by_caption(const QString& caption) {
    // Set rather than left to Qt's guess, which would read the accelerators
    // a desktop inserts into captions and every blank of a spaced caption.
    if (!named_) {
        widget_->setAccessibleName(spoken(caption));
    }
}

QString spoken(const QString& caption) {
    const QString text = caption.simplified();
    auto han = [](QChar c) { return c.script() == QChar::Script_Han; };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char(' ') && i > 0 && i + 1 < text.size() && han(text[i - 1]) &&
            han(text[i + 1])) {
            continue;
        }
        out += text[i];
    }
    return out;
}

TextBox::TextBox(QWidget* parent, Place place, const QString& text, Flags flags)
    : Control(new QLineEdit(text, parent), place),
      text_(text),
      read_only_(flags.read_only),
      centred_(flags.centred) {
    edit_ = static_cast<QLineEdit*>(widget_);
    edit_->setReadOnly(flags.read_only);
    edit_->setAlignment(flags.centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    edit_->setTextMargins(0, 0, 0, 0);
    edit_->setCursorPosition(0);
    if (flags.read_only) {
        // A box the user cannot change is no stop on the keyboard's way
        // through the window; a click still selects its text for copying.
        edit_->setFocusPolicy(Qt::ClickFocus);
    }
    // Typing goes into the control's own copy; set_text() does not come back here.
    QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this](const QString& t) { text_ = t; });
}

void TextBox::set_text(const QString& text) {
    // The clock writes the same texts five times a second; leave the widget
    // alone when nothing changed.
    if (text == text_) {
        return;
    }
    text_ = text;
    edit_->setText(text);
    // A text the program writes is read from its start: a message wider
    // than its box must not show only its end, as the cursor at the end
    // would scroll it.
    edit_->setCursorPosition(0);
}

bool TextBox::read_only() const {
    return read_only_;
}

bool TextBox::centred() const {
    return centred_;
}

bool TextBox::type(const QString& text) {
    if (read_only_ || !enabled_) {
        return false;
    }
    text_ = text;
    edit_->setText(text);
    return true;
}

void TextBox::fit_font(const QString& widest) {
    QStyleOptionFrame option;
    option.initFrom(edit_);
    option.lineWidth = edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit_);
    // Inside the frame a line edit keeps two pixels free on each side (a
    // constant of Qt's, not a style metric).
    const int room =
        edit_->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit_).width() - 4;
    QFont f = edit_->font();
    // A pixel at a time, whole pixels for crisp figures, down to a size
    // still read at a glance.
    int px = QFontInfo(f).pixelSize();
    while (px > 8 && QFontMetricsF(f).horizontalAdvance(widest) + 2 * kTextClearance > room) {
        f.setPixelSize(--px);
    }
    if (f != edit_->font()) {
        edit_->setFont(f);
    }
}

CommandButton::CommandButton(QWidget* parent, Place place, const QString& caption)
    : Clickable(new PushButton(caption, parent), place), caption_(caption) {
    button_ = static_cast<QPushButton*>(widget_);
    button_->setAutoDefault(false);
    name_by_caption(caption);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { run_handler(); });
}

void CommandButton::set_caption(const QString& caption) {
    caption_ = caption;
    button_->setText(caption);
    // The measurement switch says its state by its caption: so does its name.
    name_by_caption(caption);
}

void CommandButton::click() {
    if (enabled_) {
        run_handler();
    }
}

CheckBox::CheckBox(QWidget* parent, Place place, const QString& caption, int value)
    : Clickable(new QCheckBox(caption, parent), place), caption_(caption), value_(value == 1) {
    box_ = static_cast<QCheckBox*>(widget_);
    box_->setStyle(fitted_indicator_style());
    name_by_caption(caption);
    box_->setChecked(value_ == 1);
    // A user's click (mouse or Space) toggles the box, then runs the handler.
    QObject::connect(box_, &QCheckBox::clicked, box_, [this](bool checked) {
        value_ = checked ? 1 : 0;
        run_handler();
    });
}

void CheckBox::set_value(int v) {
    value_ = v == 1 ? 1 : 0;
    box_->setChecked(value_ == 1);
}

void CheckBox::click() {
    if (enabled_) {
        set_value(1 - value_);
        run_handler();
    }
}

OptionButton::OptionButton(QWidget* parent, Place place, const QString& caption, bool selected)
    : Clickable(new QRadioButton(caption, parent), place), caption_(caption), selected_(selected) {
    radio_ = static_cast<QRadioButton*>(widget_);
    radio_->setStyle(fitted_indicator_style());
    name_by_caption(caption);
    radio_->setChecked(selected);
    // Selecting one option deselects its siblings: Qt tells each of them.
    QObject::connect(radio_, &QRadioButton::toggled, radio_, [this](bool on) { selected_ = on; });
    QObject::connect(radio_, &QRadioButton::clicked, radio_, [this] { run_handler(); });
}

void OptionButton::set_selected(bool on) {
    if (on == radio_->isChecked()) {
        selected_ = on;
        return;
    }
    if (!on && radio_->autoExclusive()) {
        // Qt keeps the one selected option of a group selected.
        radio_->setAutoExclusive(false);
        radio_->setChecked(false);
        radio_->setAutoExclusive(true);
    } else {
        radio_->setChecked(on);
    }
    selected_ = on;
}

void OptionButton::click() {
    if (enabled_) {
        set_selected(true);
        run_handler();
    }
}

Label::Label(QWidget* parent, Place place, const QString& caption)
    : Control(new QLabel(caption, parent), place), caption_(caption) {
    label_ = static_cast<QLabel*>(widget_);
    name_by_caption(caption);
}

QFont Label::font() const {
    return label_->font();
}

void Label::fit_width() {
    const int needed = label_->sizeHint().width();
    if (needed > label_->width()) {
        label_->resize(needed, label_->height());
    }
}

Frame::Frame(QWidget* parent, Place place, const QString& caption)
    : Control(new ClassicFrame(caption, parent), place), caption_(caption) {
    name_by_caption(caption);
}

int Frame::border_top() const {
    return static_cast<const ClassicFrame*>(widget_)->border_top();
}

void set_tab_order(std::initializer_list<const Control*> order) {
    const Control* before = nullptr;
    for (const Control* c : order) {
        if (before) {
            QWidget::setTabOrder(before->widget(), c->widget());
        }
        before = c;
    }
}

}  // namespace tk
