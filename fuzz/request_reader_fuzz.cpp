// The exporter's request reader on arbitrary bytes, as a client could send
// them: heads are framed and parsed one after another as the server does,
// with the Authorization header read as well. Never a crash, always
// progress, and nothing accepted that the reader must refuse.

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "exporter/basic_auth.h"
#include "exporter/request_reader.h"

using namespace kalmo::exporter;

namespace {

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A small limit as well as the server's, so the refusals are reached.
    for (const qsizetype limit : {qsizetype(64), qsizetype(8 * 1024)}) {
        QByteArrayView rest(bytes);
        while (!rest.isEmpty()) {
            const Framed f = frame_head(rest, limit);
            require(f.consumed >= 0 && f.consumed <= rest.size());
            if (f.kind == Framed::Kind::refused) {
                require(f.refused.status == 414 || f.refused.status == 431);
                break;
            }
            if (f.kind == Framed::Kind::incomplete) {
                require(rest.size() - f.consumed <= limit);
                break;
            }
            require(f.consumed > 0 && f.head.size() <= limit);
            const auto parsed = parse_head(f.head);
            if (const auto* r = std::get_if<Request>(&parsed)) {
                require(!f.head.contains('\0'));
                require(r->minor == 0 || r->minor == 1);
                const Reply a = respond(*r, needs_password_check(*r));
                require(a.status >= 200 && a.status < 600);
                require(!a.metrics || (a.status == 200 && r->path == "/metrics"));
                if (const auto c = basic_credentials(r->authorization)) {
                    require(!c->user.contains('\0') && !c->password.contains('\0'));
                    require(!c->user.contains(':'));
                }
            } else {
                const Reply a = respond(std::get<Refused>(parsed));
                require(!a.keep && a.status >= 400);
            }
            rest = rest.sliced(f.consumed);
        }
    }
    return 0;
}
