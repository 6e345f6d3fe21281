// The window's layout, its load step and its exit.

#include "app/kalmo_form.h"

#include <QFont>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include "daylog/text_stream.h"

// The icon lives in a resource of the static core library, which the linker
// would drop without an explicit reference.
static void init_resources() {
    Q_INIT_RESOURCE(kalmo);
}

namespace kalmo {
namespace {

// Curve colours of T1..T9 (colour-table entries 1..9), 0x00BBGGRR.
constexpr std::array<tk::Colour, 9> kCurveColours = {
    0x000000C0, 0x000040C0, 0x0000C0C0, 0x0000C000, 0x00C0C000,
    0x00C00000, 0x00FF8080, 0x00C000C0, 0x00808080,
};

// Places (left, top) of the visibility boxes T1..T9.
constexpr std::array<std::pair<int, int>, 9> kCheck1Places = {{
    {3480, 240},
    {4200, 240},
    {4920, 240},
    {5640, 240},
    {6360, 240},
    {3480, 480},
    {4200, 480},
    {4920, 480},
    {5640, 480},
}};

// Frame5 rows: one cursor each, top 360 + 360 x row.
constexpr int row_top(int r) {
    return 360 + 360 * r;
}

// The chart title asks for a Taiwanese Ming face; where that family is not
// installed the open AR PL UMing TW stands in (asked for by name, or
// fontconfig picks the mainland glyph forms).
const QString kTitleFamily = QStringLiteral("新細明體");
const QString kMingFamily = QStringLiteral("AR PL UMing TW");

// Every size a desktop picks from (title bar, task bar, switcher), each read
// as what it is: left to guess, the reader would load and ask every image
// plugin installed, at each start.
QIcon window_icon() {
    QIcon icon;
    for (const int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImageReader size(QStringLiteral(":/kalmo/icons/hicolor/%1x%1/apps/kalmo.png").arg(n),
                          "png");
        size.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(size.read()));
    }
    return icon;
}

}  // namespace

KALMO_form::KALMO_form(tk::EventLoop& loop, std::unique_ptr<link::SerialDevice> device)
    // Captions are Traditional Chinese: every control falls back to the
    // Taiwanese Ming face for glyphs its own font lacks.
    : tk::Form(loop, QStringLiteral("DATA_KALMO for ZP4417 Controller"), kClientWidth,
               kClientHeight, kMingFamily),
      Label2(this, {1440, 240, 1695, 375}, QStringLiteral("溫 度 曲 線")),
      Command4(this, {7560, 240, 1575, 495}, QStringLiteral("清 除 曲 線")),
      Command3(this, {9360, 240, 1575, 495}, QStringLiteral("資 料 重 繪")),
      Frame3(this, {9360, 960, 1815, 3735}, QStringLiteral(" 現 在 溫 度")),
      Label5(this, {9120, 4920, 855, 255}, QStringLiteral("訊息視窗")),
      Text5(this, {9120, 5160, 2172, 375}, QString(), {.read_only = false, .centred = false}),
      Frame2(this, {240, 5520, 2055, 1812}, QStringLiteral(" ComPort 設定")),
      Frame1(this, {2520, 5520, 3372, 972}, QStringLiteral(" 現 在 時 間 ")),
      Frame4(this, {6120, 5520, 1815, 1815}, QStringLiteral(" 查 看 歷 史 資 料 ")),
      Frame5(this, {8160, 5520, 3132, 1815}, QStringLiteral(" 游 標 ")),
      Command1(this, {2520, 6720, 1575, 615}, kCaptionStart),
      Command2(this, {4320, 6720, 1575, 615}, QStringLiteral("離 開 程 式")),
      Command5(Frame4.inside(), {240, 1200, 1335, 495}, QStringLiteral("載 入 資 料")),
      Command6(Frame5.inside(), {1800, row_top(0), 372, 252}, QStringLiteral("<<")),
      Command7(Frame5.inside(), {2160, row_top(0), 252, 252}, QStringLiteral("<")),
      Command8(Frame5.inside(), {2400, row_top(0), 252, 252}, QStringLiteral(">")),
      Command9(Frame5.inside(), {2640, row_top(0), 372, 252}, QStringLiteral(">>")),
      Command10(Frame5.inside(), {1800, row_top(1), 372, 252}, QStringLiteral("<<")),
      Command11(Frame5.inside(), {2160, row_top(1), 252, 252}, QStringLiteral("<")),
      Command12(Frame5.inside(), {2400, row_top(1), 252, 252}, QStringLiteral(">")),
      Command13(Frame5.inside(), {2640, row_top(1), 372, 252}, QStringLiteral(">>")),
      Command14(Frame5.inside(), {1800, row_top(2), 372, 252}, QStringLiteral("<<")),
      Command15(Frame5.inside(), {2160, row_top(2), 252, 252}, QStringLiteral("<")),
      Command16(Frame5.inside(), {2400, row_top(2), 252, 252}, QStringLiteral(">")),
      Command17(Frame5.inside(), {2640, row_top(2), 372, 252}, QStringLiteral(">>")),
      Command18(Frame5.inside(), {1800, row_top(3), 372, 252}, QStringLiteral("<<")),
      Command19(Frame5.inside(), {2160, row_top(3), 252, 252}, QStringLiteral("<")),
      Command20(Frame5.inside(), {2400, row_top(3), 252, 252}, QStringLiteral(">")),
      Command21(Frame5.inside(), {2640, row_top(3), 372, 252}, QStringLiteral(">>")),
      Timer1(loop),
      Timer2(loop),
      Timer3(loop),
      Timer4(loop),
      MSComm1(std::move(device)),
      port_retry(loop) {
    canvas().set_fore_colour(kForeColour);
    init_resources();
    set_icon_when_shown(window_icon);

    QFont::insertSubstitution(kTitleFamily, kMingFamily);
    QFont title(kTitleFamily);
    title.setPointSizeF(16.8);
    title.setWeight(QFont::Normal);
    Label2.set_font(title);
    // In the Ming face at 16.8 pt the title is wider than its box; let it show
    // whole (there is free space up to the visibility boxes).
    Label2.fit_width();

    for (int k = 0; k < 9; ++k) {
        const auto [left, top] = kCheck1Places[k];
        auto& box = Check1.add(k, this, tk::Place{left, top, 612, 180},
                               QStringLiteral("T%1").arg(k + 1), 1);
        box.set_fore_colour(kCurveColours[k]);
    }
    layout_frame_controls();
    connect_handlers();
    set_tab_order();
    name_controls();
    watch_port_tips();
    minute_readings_.fill(kNoReading);
    // Taken once: the working directory may be deleted and made again, and
    // the day logs must then go to the new folder of the same name.
    day_log_folder_ = daylog::start_folder();
}

KALMO_form::~KALMO_form() = default;

void KALMO_form::layout_frame_controls() {
    // Frame1: the clock, filled only by the clock tick.
    QWidget* f1 = Frame1.inside();
    const tk::TextBox::Flags clock{.read_only = true, .centred = true};
    Text1.add(0, f1, tk::Place{240, 240, 612, 264}, QString(), clock);
    Text1.add(1, f1, tk::Place{1320, 240, 492, 264}, QString(), clock);
    Text1.add(2, f1, tk::Place{2280, 240, 492, 264}, QString(), clock);
    Text1.add(3, f1, tk::Place{240, 600, 612, 264}, QString(), clock);
    Text1.add(4, f1, tk::Place{1320, 600, 492, 264}, QString(), clock);
    Text1.add(5, f1, tk::Place{2280, 600, 492, 264}, QString(), clock);
    Label1.add(0, f1, tk::Place{960, 276, 372, 252}, QStringLiteral("年"));
    Label1.add(2, f1, tk::Place{1920, 276, 372, 252}, QStringLiteral("月"));
    Label1.add(3, f1, tk::Place{2880, 276, 372, 252}, QStringLiteral("日"));
    Label1.add(4, f1, tk::Place{960, 636, 372, 252}, QStringLiteral("時"));
    Label1.add(5, f1, tk::Place{1920, 636, 372, 252}, QStringLiteral("分"));
    Label1.add(6, f1, tk::Place{2880, 636, 372, 252}, QStringLiteral("秒"));

    // Frame2: COM1..COM8, two columns of four.
    for (int k = 0; k < 8; ++k) {
        Option1.add(k, Frame2.inside(),
                    tk::Place{k < 4 ? 120 : 1080, 360 + 360 * (k % 4), 855, 252},
                    QStringLiteral("COM%1").arg(k + 1), k == 0);
    }

    // Frame3: name, reading and unit of each channel.
    QWidget* f3 = Frame3.inside();
    for (int k = 0; k < 9; ++k) {
        Label3.add(k, f3, tk::Place{240, 400 + 360 * k, 350, 255},
                   QStringLiteral("T%1").arg(k + 1));
        Text2.add(k, f3, tk::Place{600, 360 + 360 * k, 615, 270}, kNoReading,
                  tk::TextBox::Flags{.read_only = false, .centred = true});
        Label3.add(9 + k, f3, tk::Place{1320, 400 + 360 * k, 345, 255}, QStringLiteral("C"));
    }

    // Frame4: the history date.
    QWidget* f4 = Frame4.inside();
    const tk::TextBox::Flags history{.read_only = false, .centred = true};
    Text3.add(0, f4, tk::Place{240, 360, 855, 270}, QStringLiteral("2004"), history);
    Text3.add(1, f4, tk::Place{240, 600, 855, 270}, QStringLiteral("09"), history);
    Text3.add(2, f4, tk::Place{240, 840, 855, 270}, QStringLiteral("01"), history);
    Label4.add(0, f4, tk::Place{1320, 400, 375, 255}, QStringLiteral("年"));
    Label4.add(1, f4, tk::Place{1320, 640, 375, 255}, QStringLiteral("月"));
    Label4.add(2, f4, tk::Place{1320, 880, 375, 255}, QStringLiteral("日"));

    // Frame5: the four cursors.
    QWidget* f5 = Frame5.inside();
    const std::array<QString, 4> names = {QStringLiteral("溫度 1"), QStringLiteral("溫度 2"),
                                          QStringLiteral("時間 1"), QStringLiteral("時間 2")};
    const std::array<QString, 4> values = {QStringLiteral("35.0"), QStringLiteral("20.0"),
                                           QStringLiteral("16:00"), QStringLiteral("10:00")};
    for (int r = 0; r < 4; ++r) {
        Check2.add(r, f5, tk::Place{120, row_top(r), 855, 255}, names[r], 0);
        Text4.add(r, f5, tk::Place{960, row_top(r), r < 2 ? 492 : 612, 270}, values[r],
                  tk::TextBox::Flags{.read_only = true, .centred = true});
    }
    Label3.add(18, f5, tk::Place{1560, 396, 228, 252}, QStringLiteral("C"));
    Label3.add(19, f5, tk::Place{1560, 756, 228, 252}, QStringLiteral("C"));

    // The boxes of figures were laid out for a narrower font than many
    // desktops use: each keeps its widest figures off its frame.
    Text1(0).fit_font(QStringLiteral("0000"));
    for (int i = 1; i < 6; ++i) {
        Text1(i).fit_font(QStringLiteral("00"));
    }
    for (int k = 0; k < 9; ++k) {
        Text2(k).fit_font(QStringLiteral("00.0"));
        Text2(k).fit_font(kNoReading);
    }
    Text3(0).fit_font(QStringLiteral("0000"));
    Text3(1).fit_font(QStringLiteral("00"));
    Text3(2).fit_font(QStringLiteral("00"));
    for (int r = 0; r < 4; ++r) {
        Text4(r).fit_font(r < 2 ? QStringLiteral("00.0") : QStringLiteral("00:00"));
    }
}

void KALMO_form::set_tab_order() {
    // As the eye reads the window: the title row, the readings, the message
    // box, the bottom frames left to right (each frame's boxes before its
    // buttons), then the two big buttons.
    tk::set_tab_order({&Check1(0), &Check1(1), &Check1(2), &Check1(3), &Check1(4), &Check1(5),
                       &Check1(6), &Check1(7), &Check1(8), &Command4, &Command3});
    tk::set_tab_order({&Command3, &Text2(0), &Text2(1), &Text2(2), &Text2(3), &Text2(4), &Text2(5),
                       &Text2(6), &Text2(7), &Text2(8), &Text5});
    tk::set_tab_order({&Text5, &Option1(0), &Option1(1), &Option1(2), &Option1(3), &Option1(4),
                       &Option1(5), &Option1(6), &Option1(7)});
    tk::set_tab_order({&Option1(7), &Text1(0), &Text1(1), &Text1(2), &Text1(3), &Text1(4),
                       &Text1(5), &Text3(0), &Text3(1), &Text3(2), &Command5});
    tk::set_tab_order({&Command5, &Check2(0), &Text4(0), &Check2(1), &Text4(1), &Check2(2),
                       &Text4(2), &Check2(3), &Text4(3)});
    tk::set_tab_order({&Text4(3), &Command6, &Command7, &Command8, &Command9, &Command10,
                       &Command11, &Command12, &Command13, &Command14, &Command15, &Command16,
                       &Command17, &Command18, &Command19, &Command20, &Command21, &Command1,
                       &Command2});
    // The window opens with the focus where the eye starts, on the first
    // control of that order, and shows it: a Space pressed first toggles
    // T1's curve, and never switches measurement on.
    focus_at_start(Check1(0));
}

void KALMO_form::name_controls() {
    // Captioned controls are named by their captions (the toolkit does
    // that); the boxes are named by the label a sighted user reads beside
    // them, the frame they stand in said in their descriptions.
    for (int k = 0; k < 9; ++k) {
        const QString t = QStringLiteral("T%1").arg(k + 1);
        Check1(k).set_accessible_description(QStringLiteral("顯示 %1 的曲線").arg(t));
        Text2(k).set_accessible_name(QStringLiteral("%1 溫度").arg(t));
        Text2(k).set_accessible_description(QStringLiteral("現在溫度，單位 C"));
    }
    const std::array<QString, 6> clock = {QStringLiteral("年"), QStringLiteral("月"),
                                          QStringLiteral("日"), QStringLiteral("時"),
                                          QStringLiteral("分"), QStringLiteral("秒")};
    for (int i = 0; i < 6; ++i) {
        Text1(i).set_accessible_name(clock[i]);
        Text1(i).set_accessible_description(QStringLiteral("現在時間"));
    }
    for (int i = 0; i < 3; ++i) {
        Text3(i).set_accessible_name(clock[i]);
        Text3(i).set_accessible_description(QStringLiteral("要查看的歷史資料日期"));
    }
    Text5.set_accessible_name(tk::spoken(Label5.caption()));

    // The adjust buttons' captions ("<<", "<", ">", ">>") are arrows, not
    // words: each is named by its cursor and what it does to it.
    struct Adjust {
        tk::CommandButton* button;
        int cursor;
        const char* action;
    };
    const Adjust adjust[] = {
        {&Command6, 0, "減 1"},      {&Command7, 0, "減 0.1"},    {&Command8, 0, "加 0.1"},
        {&Command9, 0, "加 1"},      {&Command10, 1, "減 1"},     {&Command13, 1, "加 1"},
        {&Command14, 2, "減 60 分"}, {&Command15, 2, "減 1 分"},  {&Command16, 2, "加 1 分"},
        {&Command17, 2, "加 60 分"}, {&Command18, 3, "減 60 分"}, {&Command19, 3, "減 1 分"},
        {&Command20, 3, "加 1 分"},  {&Command21, 3, "加 60 分"},
    };
    for (const Adjust& a : adjust) {
        a.button->set_accessible_name(tk::spoken(Check2(a.cursor).caption()) + QLatin1Char(' ') +
                                      QString::fromUtf8(a.action));
    }
    // Two buttons stand in the frame without an action: they keep their
    // captions as names and say so.
    for (tk::CommandButton* b : {&Command11, &Command12}) {
        b->set_accessible_name(tk::spoken(Check2(1).caption()) + QLatin1Char(' ') + b->caption());
        b->set_accessible_description(QStringLiteral("沒有作用"));
    }
    for (int r = 0; r < 4; ++r) {
        Check2(r).set_accessible_description(QStringLiteral("在圖上畫出這條游標"));
        Text4(r).set_accessible_name(tk::spoken(Check2(r).caption()));
        Text4(r).set_accessible_description(QStringLiteral("游標值"));
    }
}

void KALMO_form::connect_handlers() {
    Command1.on_click([this] { Command1_Click(); });
    Command2.on_click([this] { Command2_Click(); });
    // The close box is another way out: what the exit button writes first,
    // it writes too.
    on_close([this] { Command2_Click(); });
    Command3.on_click([this] { Command3_Click(); });
    Command4.on_click([this] { Command4_Click(); });
    Command5.on_click([this] { Command5_Click(); });
    Command6.on_click([this] { Command6_Click(); });
    Command7.on_click([this] { Command7_Click(); });
    Command8.on_click([this] { Command8_Click(); });
    Command9.on_click([this] { Command9_Click(); });
    Command10.on_click([this] { Command10_Click(); });
    // Command11 and Command12 stand in the cursor frame without an action.
    Command13.on_click([this] { Command13_Click(); });
    Command14.on_click([this] { Command14_Click(); });
    Command15.on_click([this] { Command15_Click(); });
    Command16.on_click([this] { Command16_Click(); });
    Command17.on_click([this] { Command17_Click(); });
    Command18.on_click([this] { Command18_Click(); });
    Command19.on_click([this] { Command19_Click(); });
    Command20.on_click([this] { Command20_Click(); });
    Command21.on_click([this] { Command21_Click(); });
    Option1.on_click([this](std::int16_t i) { Option1_Click(i); });
    Check2.on_click([this](std::int16_t i) { Check2_Click(i); });

    Timer1.on_tick([this] { Timer1_Timer(); });
    Timer2.on_tick([this] { Timer2_Timer(); });
    Timer3.on_tick([this] { Timer3_Timer(); });
    Timer4.on_tick([this] { Timer4_Timer(); });
    port_retry.on_tick([this] { retry_port(); });
    port_retry.set_interval(kPortRetryMs);

    // The layout's intervals; the load step replaces them before any timer runs.
    Timer1.set_interval(100);
    Timer2.set_interval(200);
    Timer3.set_interval(100);
    Timer4.set_interval(2000);
}

void KALMO_form::Form_Load() {
    for (int k = 0; k < 9; ++k) {
        ch_color[k + 1] = static_cast<std::int32_t>(kCurveColours[k]);
    }
    ch_color[10] = 0x00000000;  // cursor lines: black

    plot_TP_squre();

    Timer1.set_interval(200);
    Timer2.set_interval(1000);
    Timer3.set_interval(100);
    Timer4.set_interval(100);

    Timer1.set_enabled(true);

    port_no = 1;
}

void KALMO_form::Command2_Click() {
    // No confirmation and nothing to save: every day-log line is on disk
    // before its handler returns. The journal's held-back lines are written
    // first: the end of the process runs no destructor.
    journal.flush(loop().now());
    loop().end();
}

}  // namespace kalmo
