// zp4417-sim: a simulated ZP4417 controller on a pseudo-terminal, for trying
// the logger without the instrument and for the end-to-end tests.

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zp4417_model.h"

namespace {

constexpr const char* kProgram = "zp4417-sim";

// A raw string, so the backslashes in the samples print as typed. The times given for the faults
// are copies of the defaults in zp4417::Timing and have to be changed together with them.
const char* const kUsage = R"(Usage: zp4417-sim [OPTION]...
A simulated ZP4417 temperature controller on a pseudo-terminal.

It opens a pseudo-terminal and prints the path of its device as the first line
of standard output. Each request byte 1 to 9 that arrives there is answered,
after a short delay, with an 11-byte reply such as "CH3 23.5C\r\n" (the reading
is characters 5 to 8). Every channel follows its own smooth daily temperature
course. Other bytes are logged and not answered.

To try the logger, give it the device as its COM1:

  zp4417-sim --link /tmp/zp4417 --log - &
  KALMO_COM1=/tmp/zp4417 kalmo

Options:
  --link PATH            keep a symbolic link PATH to the device while running
  --log FILE             append one line per request, with its time, to FILE
                         ("-" for standard output)
  --log-sends            also log each piece of a reply when it leaves, with
                         its time, so a late reply can be told from a lost one
  --delay MS             answer MS milliseconds after the request (default 120)
  --hang-up-after N      after answering N requests, hang up: close the line,
                         remove the link and exit
  --fall-silent-after N  after N requests, answer none (the controller switched
                         off behind a line that stays up)
  --silent-for N         with --fall-silent-after: answer again after N
                         unanswered requests (default: never)
  --random-faults RATE   give each request, with probability RATE (0 to 1), a
                         fault drawn at random from the list below
  --seed N               seed of --random-faults (default 1): the same seed
                         gives the same faults
  --quit-on-eof          exit when standard input reaches its end (lets a
                         script tie the simulator's life to a pipe)
  --quiet                print nothing but the device path
  -h, --help             show this help and exit

Faults, each for a list of channels (such as 3 or 1,4-6 or all):
  --silent CHANNELS      never answer
  --split CHANNELS       send the reply in two pieces, 250 ms apart
  --doubled CHANNELS     send the reply twice at once
  --stray CHANNELS       send two stray bytes in front of the reply
  --trailing CHANNELS    send two stray bytes after the reply
  --late CHANNELS        answer only after 1250 ms, past the next request
  --echo CHANNELS        send a second copy of the reply 400 ms later
  --short CHANNELS       send a reply one byte short
  --zero CHANNELS        report 0.0
  --negative CHANNELS    report -5.0
  --non-numeric CHANNELS report "----"

The log's lines read, for example:
  2004-09-08 10:30:01.012 request 0x01 channel 1 fault none reply "CH1 23.5C\r\n"
a silence begins and ends with:
  2004-09-08 10:31:01.005 silent from request 10
  2004-09-08 10:34:01.007 answering again from request 37
and with --log-sends also:
  2004-09-08 10:30:01.132 sent for 0x01 "CH1 23.5C\r\n"
Stop the simulator with Ctrl-C; it removes its link on the way out.
)";

// Written by main and read in the signal handler, hence the type. It stays -1 until the pipe
// exists, and the handler does nothing while it is negative.
volatile sig_atomic_t g_signal_fd = -1;

// Only passes the signal number into a pipe that run() polls, because little else may be called
// from a handler. The pipe is non-blocking, so a full one cannot hold the handler up.
void on_signal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_signal_fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_signal_fd, &b, 1);
    }
}

// Exits with 2, so a script can tell a wrong command line from a failure at run time, which exits
// with 1.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 message.c_str(), kProgram);
    std::exit(2);
}

// Prints the text for errno, so call it right after the failing call, before anything else can
// change errno, or set errno first.
[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), std::strerror(errno));
    std::exit(1);
}

// The whole text must be a number: "12x", "", " 3" and "+3" give no value, and neither does one
// too large for long long. A minus sign is accepted, so callers check the range.
std::optional<long long> parse_number(std::string_view s) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// Both limits are allowed values. The option's name is passed without its dashes and serves only
// the message.
long long number_arg(const char* option, const char* text, long long lo, long long hi) {
    const auto v = parse_number(text);
    if (!v || *v < lo || *v > hi) {
        usage_error(std::string("--") + option + ": '" + text + "' is not a number from " +
                    std::to_string(lo) + " to " + std::to_string(hi));
    }
    return *v;
}

// "3", "1,4-6", "all".
std::vector<int> channel_list(const char* option, const char* text) {
    const std::string_view all(text);
    if (all == "all") {
        return {1, 2, 3, 4, 5, 6, 7, 8, 9};
    }
    std::vector<int> out;
    std::size_t start = 0;
    // The equals sign lets an empty last item through to the check below, so "3," and an empty
    // list are refused. For "1,4-6" start goes 0, 2, 6, and 6 is past the length of 5, which ends
    // the loop.
    while (start <= all.size()) {
        std::size_t comma = all.find(',', start);
        if (comma == std::string_view::npos) {
            comma = all.size();
        }
        const std::string_view item = all.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        // Without a dash the count is npos, which takes the whole item, and the upper end then
        // equals the lower.
        const auto lo = parse_number(item.substr(0, dash));
        const auto hi = dash == std::string_view::npos ? lo : parse_number(item.substr(dash + 1));
        // Checked while still long long, so a huge number cannot wrap into 1 to 9 in the cast
        // below. "-3" fails for its empty lower end and "6-4" for its order.
        if (!lo || !hi || *lo < 1 || *hi > 9 || *lo > *hi) {
            usage_error(std::string("--") + option + ": '" + std::string(item) +
                        "' is not a channel 1 to 9 (give a list such as 3 or 1,4-6 or all)");
        }
        for (long long c = *lo; c <= *hi; ++c) {
            out.push_back(static_cast<int>(c));
        }
        start = comma + 1;
    }
    return out;
}

// Due times are kept on this clock, since setting the system's time does not move it. The wall
// clock serves only the log stamps and the time of day.
std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Both members come from one reading of the clock, so a logged time and the temperature worked out
// for it belong together.
struct WallTime {
    std::string stamp;  // 2004-09-08 10:30:01.012
    double second_of_day = 0;
};

WallTime wall_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char stamp[48];
    // Milliseconds are cut off, not rounded, so 999.9 ms prints as .999 and cannot spill into a
    // fourth digit.
    std::snprintf(stamp, sizeof stamp, "%s.%03ld", date, ts.tv_nsec / 1000000);
    WallTime w;
    w.stamp = stamp;
    // Taken from the local clock fields, so the course follows local time: 10:30:01.012 gives
    // 37801.012.
    w.second_of_day = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                      static_cast<double>(ts.tv_nsec) / 1e9;
    return w;
}

// Bytes as a C string literal's body, so that every byte is visible in the log.
std::string escaped(const std::string& bytes) {
    std::string out;
    // Read as unsigned, so bytes from 0x80 up are not negative and 0xfe prints as \xfe, not
    // sign-extended to eight digits.
    for (const unsigned char c : bytes) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            // A real backslash is doubled, so the two characters \n in the data cannot be mistaken
            // in the log for a line feed.
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                }
        }
    }
    return out;
}

// What the command line asked for. In the three request counts and the random rate 0 means the
// option was not given, which is why the parser accepts those counts only from 1 up.
struct Options {
    std::string link;
    std::string log;
    bool quit_on_eof = false;
    bool quiet = false;
    bool log_sends = false;
    zp4417::Timing timing;
    // In command-line order. The constructor applies them one by one, so when a channel is named
    // by two fault options, the later one holds.
    std::vector<std::pair<int, zp4417::Fault>> channel_faults;
    double random_rate = 0.0;
    std::uint64_t seed = 1;
    std::uint64_t hang_up_after = 0;
    std::uint64_t silent_after = 0;
    std::uint64_t silent_for = 0;
};

Options parse_options(int argc, char** argv) {
    // Starts well above the character codes, so no long option can be confused with 'h', ':' or
    // '?'. kFaultBase must stay last, as the values after it belong to the faults: split, with
    // value 2, becomes kFaultBase + 2.
    enum : int {
        kLink = 1000,
        kLog,
        kLogSends,
        kDelay,
        kHangUp,
        kSilentAfter,
        kSilentFor,
        kRandom,
        kSeed,
        kQuitOnEof,
        kQuiet,
        kFaultBase,  // + the fault's value
    };
    std::vector<option> longopts = {
        {"link", required_argument, nullptr, kLink},
        {"log", required_argument, nullptr, kLog},
        {"log-sends", no_argument, nullptr, kLogSends},
        {"delay", required_argument, nullptr, kDelay},
        {"hang-up-after", required_argument, nullptr, kHangUp},
        {"fall-silent-after", required_argument, nullptr, kSilentAfter},
        {"silent-for", required_argument, nullptr, kSilentFor},
        {"random-faults", required_argument, nullptr, kRandom},
        {"seed", required_argument, nullptr, kSeed},
        {"quit-on-eof", no_argument, nullptr, kQuitOnEof},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},
    };
    // One option per fault, named as the fault is (the names are literals,
    // so their views end in a NUL).
    for (const zp4417::Fault f : zp4417::kAllFaults) {
        // No fault is the normal state, so it gets no option.
        if (f != zp4417::Fault::none) {
            longopts.push_back({zp4417::fault_name(f).data(), required_argument, nullptr,
                                kFaultBase + static_cast<int>(f)});
        }
    }
    // getopt_long finds the end of the table by this all-zero entry, so it must be added after the
    // fault options.
    longopts.push_back({nullptr, 0, nullptr, 0});

    Options o;
    // Silences getopt's own messages. The colon that opens the short option string makes a missing
    // value come back as ':' and not as '?', so the two errors can be worded apart.
    opterr = 0;
    int c = 0;
    int index = 0;
    while ((c = getopt_long(argc, argv, ":h", longopts.data(), &index)) != -1) {
        switch (c) {
            case 'h':
                std::fputs(kUsage, stdout);
                std::exit(0);
            case kLink:
                o.link = optarg;
                break;
            case kLog:
                o.log = optarg;
                break;
            case kLogSends:
                o.log_sends = true;
                break;
            case kDelay:
                o.timing.reply_delay_ms = static_cast<int>(number_arg("delay", optarg, 0, 60000));
                break;
            case kHangUp:
                o.hang_up_after =
                    static_cast<std::uint64_t>(number_arg("hang-up-after", optarg, 1, 1LL << 40));
                break;
            case kSilentAfter:
                o.silent_after = static_cast<std::uint64_t>(
                    number_arg("fall-silent-after", optarg, 1, 1LL << 40));
                break;
            case kSilentFor:
                o.silent_for =
                    static_cast<std::uint64_t>(number_arg("silent-for", optarg, 1, 1LL << 40));
                break;
            case kRandom: {
                char* end = nullptr;
                const double r = std::strtod(optarg, &end);
                // Written as a negated range so that "nan", which strtod accepts, is refused too.
                // The first test catches an empty value and the second trailing text such as
                // "0.5x".
                if (end == optarg || *end != '\0' || !(r >= 0.0 && r <= 1.0)) {
                    usage_error(std::string("--random-faults: '") + optarg +
                                "' is not a probability from 0 to 1");
                }
                o.random_rate = r;
                break;
            }
            case kSeed:
                o.seed = static_cast<std::uint64_t>(number_arg("seed", optarg, 0, 1LL << 62));
                break;
            case kQuitOnEof:
                o.quit_on_eof = true;
                break;
            case kQuiet:
                o.quiet = true;
                break;
            case ':':
                usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
            case '?':
                usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
            default: {
                // Only the fault options are left here, so taking off the base gives the fault
                // back. They exist only in long form, so index was set by this same call and names
                // the right option.
                const auto f = static_cast<zp4417::Fault>(c - kFaultBase);
                for (const int ch : channel_list(longopts[index].name, optarg)) {
                    o.channel_faults.emplace_back(ch, f);
                }
            }
        }
    }
    if (optind < argc) {
        usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    }
    // Checked after the loop, so the two options can be given in either order.
    if (o.silent_for != 0 && o.silent_after == 0) {
        usage_error("--silent-for needs --fall-silent-after");
    }
    return o;
}

// Joins the model to a real terminal line. Bytes read from the master side go to the model, its
// pieces wait in a queue ordered by due time, and a single poll loop sends them when their time
// comes. Call open_line before announce and run, which use the path and the descriptors it sets.
class Simulator {
public:
    // model_ is built from o_.timing, so o_ has to stay declared before model_, as members are
    // initialized in that order.
    explicit Simulator(Options o) : o_(std::move(o)), model_(o_.timing) {
        for (const auto& [ch, f] : o_.channel_faults) {
            model_.set_channel_fault(ch, f);
        }
        if (o_.random_rate > 0) {
            model_.set_random_faults(o_.random_rate, o_.seed);
        }
        model_.set_hang_up_after(o_.hang_up_after);
        // With the option absent the first argument is 0, which the model takes as no silence at
        // all.
        model_.set_silence(o_.silent_after, o_.silent_for);
    }

    // Also runs after a hang-up has shut everything down, so shut_down must bear a second call.
    ~Simulator() { shut_down(); }

    void open_line() {
        // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal, here
        // and where the device side is opened.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The device side cannot be opened until it has been unlocked, so these steps come before
        // its open.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            fatal("cannot open a pseudo-terminal");
        }
        char name[256];
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            fatal("cannot name the pseudo-terminal");
        }
        path_ = name;
        // Our own descriptor on the device side: without it the line would
        // read as hung up every time the logger closes the port, which it
        // does once a second.
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        if (slave_ < 0) {
            fatal("cannot open " + path_);
        }
        // Raw, so that nothing is echoed or translated while the logger has
        // the port closed (it sets its own modes while it has it open).
        termios t{};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetspeed(&t, B9600);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

        if (!o_.link.empty()) {
            struct stat st {};
            // lstat looks at the link itself, so one left behind by an earlier run is found and
            // replaced even when its device is gone.
            if (::lstat(o_.link.c_str(), &st) == 0) {
                if (!S_ISLNK(st.st_mode)) {
                    // lstat succeeded, so errno holds nothing useful; this gives fatal a fitting
                    // text to print.
                    errno = EEXIST;
                    fatal("will not replace " + o_.link + ", which is not a symbolic link");
                }
                ::unlink(o_.link.c_str());
            }
            if (::symlink(path_.c_str(), o_.link.c_str()) != 0) {
                fatal("cannot create the link " + o_.link);
            }
            // Set only once the link exists, so shut_down does not touch a path this run did not
            // create.
            linked_ = true;
        }
    }

    void open_log() {
        if (o_.log.empty()) {
            return;
        }
        if (o_.log == "-") {
            log_ = stdout;
            return;
        }
        // Opened for appending, so the lines of earlier runs stay.
        log_ = std::fopen(o_.log.c_str(), "a");
        if (!log_) {
            fatal("cannot open the log " + o_.log);
        }
        // Line buffering lets a test follow the file while the simulator runs.
        std::setvbuf(log_, nullptr, _IOLBF, 0);
    }

    // The path goes to standard output by itself and is flushed at once, so a script can read one
    // line and start the logger. The hints go to standard error, where they do not mix with the
    // path or with a log on standard output.
    void announce() const {
        std::printf("%s\n", path_.c_str());
        std::fflush(stdout);
        if (o_.quiet) {
            return;
        }
        const std::string& dev = o_.link.empty() ? path_ : o_.link;
        std::fprintf(stderr,
                     "%s: a ZP4417 controller is listening on %s%s%s\n"
                     "%s: start the logger with   KALMO_COM1=%s kalmo   and choose COM1\n",
                     kProgram, path_.c_str(), o_.link.empty() ? "" : ", linked from ",
                     o_.link.c_str(), kProgram, dev.c_str());
    }

    // Runs until a signal, the end of standard input (with --quit-on-eof) or
    // the hang-up; returns the exit status.
    int run(int signal_fd) {
        // Each round sends what is due, then checks the hang-up, then sleeps until the next due
        // time or input. Sending comes first, so a reply that falls due in the same round as the
        // hang-up still gets out.
        for (;;) {
            send_due();
            if (hang_up_due_ && monotonic_ms() >= *hang_up_due_) {
                hang_up();
                return 0;
            }
            // The tests below go by position: 0 is the line, 1 the signal pipe, and 2 standard
            // input, present only with --quit-on-eof.
            std::vector<pollfd> fds = {{master_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
            if (o_.quit_on_eof) {
                fds.push_back({STDIN_FILENO, POLLIN, 0});
            }
            const int r = ::poll(fds.data(), fds.size(), timeout_ms());
            if (r < 0) {
                // A signal interrupts poll, but its handler has already put a byte in the pipe, so
                // the next round sees it and returns.
                if (errno == EINTR) {
                    continue;
                }
                fatal("poll");
            }
            if (fds[1].revents != 0) {
                return 0;
            }
            // Input that is not the end is read and thrown away, which keeps poll from reporting
            // the same bytes again and again.
            if (fds.size() > 2 && fds[2].revents != 0 && stdin_ended()) {
                return 0;
            }
            // Waiting bytes are taken before a hang-up is considered, as poll can report both at
            // once.
            if (fds[0].revents & POLLIN) {
                receive();
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Only while no one holds the device side open, which our own
                // descriptor prevents; do not spin if it happens anyway.
                ::usleep(50000);
            }
        }
    }

private:
    // How long poll may sleep: until the earlier of the first queued piece and the hang-up, or
    // without limit (-1) when neither is pending. A piece due at 5120 with the clock at 5000 gives
    // 120.
    int timeout_ms() const {
        std::optional<std::int64_t> next;
        if (!queue_.empty()) {
            next = queue_.begin()->first;
        }
        if (hang_up_due_ && (!next || *hang_up_due_ < *next)) {
            next = hang_up_due_;
        }
        if (!next) {
            return -1;
        }
        const std::int64_t wait = *next - monotonic_ms();
        // A time already past gives 0, not a negative number, which poll would take as no limit.
        // The cap at a minute keeps the value within int; waking early only leads to a fresh
        // calculation.
        return wait < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(wait, 60000));
    }

    bool stdin_ended() {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // A read error counts as the end too, except for an interrupted read or one with no data
        // yet.
        return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    }

    // Bytes that come in one read share one arrival time, so their replies are timed from the same
    // moment. More than 256 waiting bytes are left for the next round, since poll reports them
    // again.
    void receive() {
        unsigned char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            return;
        }
        const std::int64_t arrived = monotonic_ms();
        for (ssize_t i = 0; i < n; ++i) {
            answer(buf[i], arrived);
        }
    }

    // Asks the model, queues the pieces and writes the log. Nothing is sent from here, so a reply
    // with a delay of 0 leaves in the next round's send_due.
    void answer(unsigned char request, std::int64_t arrived) {
        const WallTime now = wall_now();
        const zp4417::Answer a = model_.answer(request, now.second_of_day);
        // The silence's edges, so a log reader can tell it from a channel's
        // own silent fault.
        const std::uint64_t n = model_.requests();
        // The model has already counted this byte, so n is its own number. After 9 requests and
        // with a silence of 27, request 10 logs the start and request 37, the first past 36, logs
        // the end.
        const bool silent = model_.in_silence(n);
        if (log_ && silent != silent_ && !model_.hung_up()) {
            std::fprintf(log_, "%s %s from request %llu\n", now.stamp.c_str(),
                         silent ? "silent" : "answering again", static_cast<unsigned long long>(n));
        }
        // Remembered for each byte, so an edge is logged once and not for every request within the
        // silence.
        silent_ = silent;
        std::string all;
        for (const auto& p : a.pieces) {
            // Sorted by due time, not by request: a late reply due at 1250 ms goes out behind the
            // next second's, due at 1120 ms. Pieces with equal times keep the order in which they
            // were queued.
            queue_.emplace(arrived + p.at_ms, Outgoing{request, p.bytes});
            all += p.bytes;
        }
        if (a.hang_up_at_ms && !hang_up_due_) {
            hang_up_due_ = arrived + *a.hang_up_at_ms;
        }
        // Logged when the request arrives, with the whole planned reply joined together: an echoed
        // one shows both copies here though the second has yet to leave. The lines of --log-sends
        // show the real times.
        if (log_) {
            std::fprintf(log_, "%s request 0x%02x channel %d fault %s reply \"%s\"\n",
                         now.stamp.c_str(), request, a.channel,
                         std::string(zp4417::fault_name(a.fault)).c_str(), escaped(all).c_str());
            std::fflush(log_);
        }
    }

    void send_due() {
        // Read once, so pieces that fall due while the loop is writing wait for the next round.
        const std::int64_t now = monotonic_ms();
        while (!queue_.empty() && queue_.begin()->first <= now) {
            // Refers into the queue, so it must not be used after the erase at the end of the
            // loop.
            const Outgoing& out = queue_.begin()->second;
            // A full line buffer means no one has read for minutes: drop the
            // reply rather than stall.
            [[maybe_unused]] const ssize_t n = ::write(master_, out.bytes.data(), out.bytes.size());
            if (log_ && o_.log_sends) {
                std::fprintf(log_, "%s sent for 0x%02x \"%s\"\n", wall_now().stamp.c_str(),
                             out.request, escaped(out.bytes).c_str());
                std::fflush(log_);
            }
            queue_.erase(queue_.begin());
        }
    }

    // The log lines come first because shut_down closes the log. Pieces still queued for a later
    // time are not sent.
    void hang_up() {
        if (log_) {
            std::fprintf(log_, "%s hang-up after %llu requests\n", wall_now().stamp.c_str(),
                         static_cast<unsigned long long>(model_.requests()));
            std::fflush(log_);
        }
        if (!o_.quiet) {
            std::fprintf(stderr, "%s: hung up after %llu requests, as asked\n", kProgram,
                         static_cast<unsigned long long>(model_.requests()));
        }
        shut_down();
    }

    // Each resource is marked as gone once it is released, so the call from the destructor after a
    // hang-up finds nothing left to do.
    void shut_down() {
        if (linked_) {
            // Remove the link only if it is still ours.
            char target[256];
            // readlink adds no NUL, so the target is compared by its returned length. If another
            // simulator has since pointed the link at its own device, the paths differ and the
            // link stays.
            const ssize_t n = ::readlink(o_.link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == path_) {
                ::unlink(o_.link.c_str());
            }
            linked_ = false;
        }
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
        // With our device-side descriptor closed as well, closing the master is what the logger
        // sees as a dead line.
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
        // With "--log -" the log is standard output itself, which is not ours to close.
        if (log_ && log_ != stdout) {
            std::fclose(log_);
        }
        log_ = nullptr;
    }

    Options o_;
    zp4417::Controller model_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    bool linked_ = false;
    std::FILE* log_ = nullptr;
    // The request byte is kept with its piece because other requests may have been answered by the
    // time it leaves, and the log still has to name the right one.
    struct Outgoing {
        unsigned char request = 0;  // the request byte this piece answers
        std::string bytes;
    };
    std::multimap<std::int64_t, Outgoing> queue_;  // due time -> piece, in order
    // On the monotonic clock, like the keys of the queue, so the two can be compared in
    // timeout_ms. No value means that no hang-up is pending.
    std::optional<std::int64_t> hang_up_due_;
    bool silent_ = false;  // the last request fell into the silence
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before the first output. A pipe would otherwise be fully buffered, and the lines
    // of "--log -" would reach its reader late and in blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options = parse_options(argc, argv);

    // Links the signal handler to the poll loop: the handler writes to one end and run() watches
    // the other.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fatal("pipe");
    }
    // Set before the handlers are installed, so the first signal they catch already finds the
    // pipe.
    g_signal_fd = pipe_fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigemptyset(&sa.sa_mask);
    // All three end the run in the same way, through run() returning, so the link is also removed
    // when the terminal window is closed.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(sig, &sa, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);

    Simulator sim(std::move(options));
    // The log is opened before the line, so a log path that cannot be used ends the program before
    // a link has been made.
    sim.open_log();
    sim.open_line();
    sim.announce();
    // Returning, rather than calling exit, destroys sim, and its destructor removes the link and
    // closes the line.
    return sim.run(pipe_fds[0]);
}
