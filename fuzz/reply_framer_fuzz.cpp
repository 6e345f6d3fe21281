// The receive tick of the real window fed arbitrary bytes in arbitrary
// chunks, one chunk per read of the port: it never throws, never reads a
// closed port, stops by the eleventh tick, and leaves the channel's box
// holding a four-character text, the reading the framing rules give or
// "__._", so the minute's record stays one whole 50-character line.
//
// Input: byte 0 picks poll_ch (0 to 10; 0 and 10 name no channel), byte 1
// the box's text before the reply and the tick from which the line is dead;
// then chunks, each a length byte (0 to 31) and that many bytes.

#include <QApplication>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/text.h"
#include "link/reply.h"
#include "toolkit/virtual_event_loop.h"

namespace {

using kalmo::KALMO_form;

// A port whose every read returns the next chunk.
class ChunkDevice final : public kalmo::link::SerialDevice {
public:
    std::deque<QByteArray> chunks;
    int reads_while_closed = 0;

    bool open(int, const QString&) override { return open_ = true; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    void write(const QByteArray&) override {}
    QByteArray read_all() override {
        if (!open_) {
            ++reads_while_closed;
            return {};
        }
        if (chunks.empty()) {
            return {};
        }
        QByteArray c = chunks.front();
        chunks.pop_front();
        return c;
    }
    // Nothing waits before the opening; every chunk is for the ticks.
    void discard_input() override {}

private:
    bool open_ = false;
};

struct World {
    World() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "reply_framer_fuzz";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        loop = std::make_unique<tk::VirtualEventLoop>(QDateTime(QDate(2004, 9, 8), QTime(10, 30)));
        auto d = std::make_unique<ChunkDevice>();
        device = d.get();
        form = std::make_unique<KALMO_form>(*loop, std::move(d));
        form->Form_Load();
    }
    std::unique_ptr<QApplication> app;
    std::unique_ptr<tk::VirtualEventLoop> loop;
    ChunkDevice* device = nullptr;
    std::unique_ptr<KALMO_form> form;
};

}  // namespace

// A box shows whatever bytes a reply carried, and the text layout looks fonts
// up for characters it has not seen: fontconfig keeps what it finds for the
// life of the process, which is no leak of the input that caused it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

const QString kBefore[] = {kalmo::kNoReading, QStringLiteral("23.5"), QStringLiteral(" 0.0"),
                           QStringLiteral("-5.0")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World w;
    KALMO_form& f = *w.form;
    ChunkDevice& dev = *w.device;

    const std::int16_t poll_ch = size > 0 ? static_cast<std::int16_t>(data[0] % 11) : 1;
    const std::uint8_t b1 = size > 1 ? data[1] : 0;
    const QString before = kBefore[b1 & 3];
    const int dead_from = (b1 >> 2) & 15;  // 1..11: the line dies before that tick
    dev.chunks.clear();
    for (std::size_t i = 2; i < size;) {
        const std::size_t n = std::min<std::size_t>(data[i] & 0x1F, size - i - 1);
        dev.chunks.emplace_back(reinterpret_cast<const char*>(data + i + 1),
                                static_cast<qsizetype>(n));
        i += 1 + n;
    }
    const std::deque<QByteArray> chunks = dev.chunks;

    // The state a poll tick leaves: the port reopened, the request sent.
    for (int i = 0; i < 9; ++i) {
        f.Text2(i).set_text(kalmo::kNoReading);
    }
    const bool has_box = poll_ch >= 1 && poll_ch <= 9;
    if (has_box) {
        f.Text2(poll_ch - 1).set_text(before);
    }
    f.poll_ch = poll_ch;
    f.rx_buf.clear();
    f.ComPortOpen(1);
    if (!f.MSComm1.PortOpen()) {
        std::abort();
    }
    f.rx_ticks = 0;
    f.Timer3.set_enabled(true);
    dev.reads_while_closed = 0;

    // What the rules say, step by step beside the real tick.
    QString box = before;
    QString gathered;
    std::size_t next = 0;
    const auto take = [&] {
        return next < chunks.size() ? QString::fromLatin1(chunks[next++]) : QString();
    };
    int ticks = 0;
    while (f.Timer3.enabled()) {
        if (++ticks > 11) {
            std::abort();  // the receive timer must stop by its eleventh tick
        }
        const bool open = ticks < dead_from || dead_from == 0;
        if (!open) {
            dev.close();
        }
        try {
            f.Timer3_Timer();
        } catch (...) {
            std::abort();  // out of a timer handler, this would end the program
        }

        bool on = true;
        if (open) {
            gathered += take();
        }
        if (const auto reading = kalmo::link::framed_reading(gathered)) {
            if (!gathered.endsWith(u'\n')) {
                std::abort();
            }
            box = gathered.size() == 11 ? gathered.mid(4, 4) : kalmo::kNoReading;
            if (open) {
                take();  // drained and dropped
            }
            gathered.clear();
            on = false;
        }
        if (kalmo::text_value(box) == 0) {
            box = kalmo::kNoReading;
        }
        if (ticks > 10) {
            on = false;
        }
        if (f.Timer3.enabled() != on || f.rx_ticks != ticks || f.rx_buf != gathered) {
            std::abort();
        }
        if (has_box && f.Text2(poll_ch - 1).text() != box) {
            std::abort();
        }
    }
    if (dev.reads_while_closed != 0) {
        std::abort();
    }
    // No other box was touched, and the record made of the boxes is one line.
    QString line;
    for (int i = 0; i < 9; ++i) {
        const QString& t = f.Text2(i).text();
        if (t.size() != 4 || (i != poll_ch - 1 && t != kalmo::kNoReading)) {
            std::abort();
        }
        line += t + u',';
    }
    line += QStringLiteral("10:30");
    const QByteArray record = kalmo::daylog::encode_record(line);
    if (record.size() != 52 || record.indexOf('\n') != 51 || record.indexOf('\r') != 50) {
        std::abort();
    }
    return 0;
}
