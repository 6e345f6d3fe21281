#pragma once
// The whole window on a virtual clock, in a working directory of its own.

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "app/kalmo_form.h"
#include "toolkit/virtual_event_loop.h"

namespace kalmo::testing {

// Tests that need no controller: nothing ever opens.
using NoDevice = link::AbsentDevice;

// Builds the form after the load step, the clock at `start` (virtual), the
// process's working directory a fresh temporary folder.
class FormFixture : public ::testing::Test {
protected:
    explicit FormFixture(QDateTime start = QDateTime(QDate(2004, 9, 8), QTime(15, 4, 5)))
        : loop(std::move(start)) {}

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        old_dir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        make_form(std::make_unique<NoDevice>());
    }

    void TearDown() override {
        form.reset();
        QDir::setCurrent(old_dir);
    }

    // Replaces the form, e.g. to attach another serial device.
    void make_form(std::unique_ptr<link::SerialDevice> device) {
        form.reset();
        form = std::make_unique<KALMO_form>(loop, std::move(device));
        form->Form_Load();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QString old_dir;
    tk::VirtualEventLoop loop;
    std::unique_ptr<KALMO_form> form;
};

}  // namespace kalmo::testing
