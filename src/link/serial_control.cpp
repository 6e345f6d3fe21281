#include "link/serial_control.h"

namespace kalmo::link {

SerialControl::SerialControl(std::unique_ptr<SerialDevice> device) : device_(std::move(device)) {}

bool SerialControl::PortOpen() const {
    return device_->is_open();
}

void SerialControl::setPortOpen(bool open) {
    if (open == device_->is_open()) {
        return;
    }
    if (!open) {
        device_->close();
        pending_.clear();
        return;
    }
    if (!device_->open(comm_port_, settings_)) {
        throw SerialError("port cannot be opened");
    }
    // A late reply, line noise or an answer to a request from before the
    // last closing may be waiting: it would stand in front of the next reply
    // and fail its length test.
    device_->discard_input();
    pending_.clear();
    // A line that dies just as it opens (an adapter pulled out) is closed by
    // the device's own error handling during the discard: that is a failed
    // opening, not an open port that throws at the first request.
    if (!device_->is_open()) {
        throw SerialError("port closed while it was being opened");
    }
}

void SerialControl::setCommPort(std::int16_t port) {
    if (device_->is_open()) {
        throw SerialError("port number changed while the port is open");
    }
    if (port < 1) {
        throw SerialError("invalid port number");
    }
    comm_port_ = port;
}

void SerialControl::setSettings(const QString& settings) {
    if (device_->is_open()) {
        throw SerialError("settings changed while the port is open");
    }
    settings_ = settings;
}

void SerialControl::setInputLen(int n) {
    input_len_ = n < 0 ? 0 : n;
}

void SerialControl::setOutput(const QString& text) {
    if (!device_->is_open()) {
        throw SerialError("port is not open");
    }
    device_->write(text.toLatin1());
}

QString SerialControl::Input() {
    if (!device_->is_open()) {
        throw SerialError("port is not open");
    }
    pending_ += device_->read_all();
    QByteArray taken;
    if (input_len_ == 0 || pending_.size() <= input_len_) {
        taken.swap(pending_);
    } else {
        taken = pending_.left(input_len_);
        pending_.remove(0, input_len_);
    }
    return QString::fromLatin1(taken);
}

}  // namespace kalmo::link
