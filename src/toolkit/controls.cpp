#include "toolkit/controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>

namespace tk {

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

bool Control::enabled() const {
    return widget_->isEnabled();
}

void Control::set_enabled(bool on) {
    widget_->setEnabled(on);
}

TextBox::TextBox(QWidget* parent, Place place, const QString& text, Flags flags)
    : Control(new QLineEdit(text, parent), place), text_(text) {
    edit_ = static_cast<QLineEdit*>(widget_);
    edit_->setReadOnly(flags.read_only);
    edit_->setAlignment(flags.centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    edit_->setTextMargins(0, 0, 0, 0);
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
}

bool TextBox::read_only() const {
    return edit_->isReadOnly();
}

bool TextBox::centred() const {
    return edit_->alignment() & Qt::AlignHCenter;
}

bool TextBox::type(const QString& text) {
    if (read_only() || !enabled()) {
        return false;
    }
    text_ = text;
    edit_->setText(text);
    return true;
}

CommandButton::CommandButton(QWidget* parent, Place place, const QString& caption)
    : Clickable(new QPushButton(caption, parent), place) {
    button_ = static_cast<QPushButton*>(widget_);
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { run_handler(); });
}

QString CommandButton::caption() const {
    return button_->text();
}

void CommandButton::set_caption(const QString& caption) {
    button_->setText(caption);
}

void CommandButton::click() {
    if (enabled()) {
        run_handler();
    }
}

CheckBox::CheckBox(QWidget* parent, Place place, const QString& caption, int value)
    : Clickable(new QCheckBox(caption, parent), place) {
    box_ = static_cast<QCheckBox*>(widget_);
    box_->setChecked(value == 1);
    QObject::connect(box_, &QCheckBox::clicked, box_, [this] { run_handler(); });
}

QString CheckBox::caption() const {
    return box_->text();
}

int CheckBox::value() const {
    return box_->isChecked() ? 1 : 0;
}

void CheckBox::set_value(int v) {
    box_->setChecked(v == 1);
}

void CheckBox::click() {
    if (enabled()) {
        box_->setChecked(!box_->isChecked());
        run_handler();
    }
}

OptionButton::OptionButton(QWidget* parent, Place place, const QString& caption, bool selected)
    : Clickable(new QRadioButton(caption, parent), place) {
    radio_ = static_cast<QRadioButton*>(widget_);
    radio_->setChecked(selected);
    QObject::connect(radio_, &QRadioButton::clicked, radio_, [this] { run_handler(); });
}

QString OptionButton::caption() const {
    return radio_->text();
}

bool OptionButton::selected() const {
    return radio_->isChecked();
}

void OptionButton::set_selected(bool on) {
    radio_->setChecked(on);
}

void OptionButton::click() {
    if (enabled()) {
        radio_->setChecked(true);
        run_handler();
    }
}

Label::Label(QWidget* parent, Place place, const QString& caption)
    : Control(new QLabel(caption, parent), place) {
    label_ = static_cast<QLabel*>(widget_);
}

QString Label::caption() const {
    return label_->text();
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
    : Control(new QGroupBox(caption, parent), place) {}

QString Frame::caption() const {
    return static_cast<QGroupBox*>(widget_)->title();
}

}  // namespace tk
