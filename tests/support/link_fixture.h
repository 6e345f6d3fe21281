#pragma once
// The whole window with the fake serial line and the controller model on
// COM1, on a virtual clock that starts ten seconds before a minute.

#include <QDateTime>

#include "form_fixture.h"
#include "support/fake_serial_device.h"
#include "support/qt_print.h"

namespace kalmo::testing {

class LinkFixture : public FormFixture {
protected:
    // 2004-09-08 10:29:50: the first measured minute is 10:30.
    explicit LinkFixture(QDateTime start = QDateTime(QDate(2004, 9, 8), QTime(10, 29, 50)))
        : FormFixture(start), start_(start) {}

    void SetUp() override {
        FormFixture::SetUp();
        attach_fake();
    }

    // A new form on a fresh fake line, the controller on COM`controller_port`.
    FakeSerialDevice& attach_fake(int controller_port = 1) {
        auto device = std::make_unique<FakeSerialDevice>(loop, controller_port);
        fake = device.get();
        make_form(std::move(device));
        return *fake;
    }

    // A time on the start day.
    QDateTime at(int h, int m, int s, int ms = 0) const {
        return QDateTime(start_.date(), QTime(h, m, s, ms));
    }

    // Runs the clock to `t`, clicks the button there, as a user would.
    void click_at(const QDateTime& t, tk::CommandButton& button) {
        ASSERT_TRUE(loop.run_until(t));
        button.click();
    }
    void switch_on_at(const QDateTime& t) {
        click_at(t, form->Command1);
        ASSERT_TRUE(form->measuring());
    }

    // What the controller model answers for `channel` at `t`, as the window
    // should show it.
    static QString model_reading(int channel, const QDateTime& t) {
        const double second_of_day = t.time().msecsSinceStartOfDay() / 1000.0;
        return QString::fromStdString(
            zp4417::reading_text(zp4417::profile_temperature(channel, second_of_day)));
    }

    FakeSerialDevice* fake = nullptr;
    QDateTime start_;
};

}  // namespace kalmo::testing
