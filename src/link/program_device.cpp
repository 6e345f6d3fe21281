#include "link/program_device.h"

namespace kalmo::link {
namespace {

// Placeholder until the real serial line is wired: no port can be opened.
class NoPortDevice final : public SerialDevice {
public:
    bool open(int, const QString&) override { return false; }
    void close() override {}
    bool is_open() const override { return false; }
    void write(const QByteArray&) override {}
    QByteArray read_all() override { return {}; }
};

}  // namespace

std::unique_ptr<SerialDevice> make_program_device() { return std::make_unique<NoPortDevice>(); }

}  // namespace kalmo::link
