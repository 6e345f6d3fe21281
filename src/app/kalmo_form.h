#pragma once
// KALMO_form, the logger's one window: its controls, its state record, and the
// declarations of every handler and procedure, grouped by the room (folder)
// that defines them. This header is the table of contents of the program.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/journal.h"
#include "daylog/text.h"
#include "link/serial_control.h"
#include "toolkit/controls.h"
#include "toolkit/event_loop.h"
#include "toolkit/form.h"
#include "toolkit/timer.h"

namespace kalmo {

// Captions that carry state or are compared elsewhere.
inline const QString kCaptionStart = QStringLiteral("開 始 量 測");  // measurement off
inline const QString kCaptionStop = QStringLiteral("停 止 量 測");   // measurement on
inline const QString kHistoryMarker = QStringLiteral("量測停止");

inline constexpr int kClientWidth = 11484;  // twips
inline constexpr int kClientHeight = 7596;
inline constexpr tk::Colour kForeColour = 0x00FF0000;  // canvas text: blue

class KALMO_form final : public tk::Form {
public:
    // Creates the window and every control with its initial state; the load
    // step is Form_Load(), which the caller runs before showing the window.
    KALMO_form(tk::EventLoop& loop, std::unique_ptr<link::SerialDevice> device);
    ~KALMO_form() override;

    // ---- Controls placed directly on the window ----------------------------
    tk::Label Label2;
    tk::ControlArray<tk::CheckBox> Check1;  // curve visibility T1..T9
    tk::CommandButton Command4;             // clear curves
    tk::CommandButton Command3;             // repaint
    tk::Frame Frame3;                       // current readings
    tk::Label Label5;
    tk::TextBox Text5;           // message box; "量測停止" there means history mode
    tk::Frame Frame2;            // port choice
    tk::Frame Frame1;            // current date and time
    tk::Frame Frame4;            // history date
    tk::Frame Frame5;            // cursors
    tk::CommandButton Command1;  // measurement switch; its caption is the state
    tk::CommandButton Command2;  // exit

    // ---- Controls inside the frames ----------------------------------------
    tk::ControlArray<tk::TextBox> Text1;         // Frame1: year, month, day, hour, minute, second
    tk::ControlArray<tk::Label> Label1;          // Frame1: unit labels (no member 1)
    tk::ControlArray<tk::OptionButton> Option1;  // Frame2: COM1..COM8
    tk::ControlArray<tk::Label> Label3;          // Frame3 names and units, Frame5 units
    tk::ControlArray<tk::TextBox> Text2;         // Frame3: current readings T1..T9
    tk::ControlArray<tk::TextBox> Text3;         // Frame4: history year, month, day
    tk::ControlArray<tk::Label> Label4;          // Frame4: unit labels
    tk::CommandButton Command5;                  // Frame4: load history day
    tk::ControlArray<tk::CheckBox> Check2;       // Frame5: cursor enable boxes
    tk::ControlArray<tk::TextBox> Text4;         // Frame5: cursor values
    // Frame5 adjust buttons "<<", "<", ">", ">>", row by row.
    tk::CommandButton Command6, Command7, Command8, Command9;
    tk::CommandButton Command10, Command11, Command12, Command13;
    tk::CommandButton Command14, Command15, Command16, Command17;
    tk::CommandButton Command18, Command19, Command20, Command21;

    // ---- Timers and the serial control -------------------------------------
    tk::Timer Timer1;  // clock tick
    tk::Timer Timer2;  // poll timer
    tk::Timer Timer3;  // receive timer
    tk::Timer Timer4;  // record timer
    link::SerialControl MSComm1;

    // ---- Window state record, in declaration order -------------------------
    std::array<std::int32_t, 21> ch_color{};              // 0x00BBGGRR; 1..9 curves, 10 cursors
    std::array<std::array<double, 11>, 1501> day_data{};  // [minute 0..1500][channel 0..10]
    double frame_w = 0;
    double frame_h = 0;
    double frame_x = 0;
    double frame_y = 0;
    std::array<QString, 1501> day_lines;
    int port_no = 0;
    std::int16_t poll_ch = 0;
    QString rx_buf;
    QString log_line;
    std::int16_t rx_ticks = 0;

    // ---- src/app: start-up, exit, clock ------------------------------------
    void Form_Load();
    void Command2_Click();
    void Timer1_Timer();

    // ---- src/link: measurement switch, serial port, polling ----------------
    void Command1_Click();
    void Option1_Click(std::int16_t Index);
    void ComPortOpen(int port);
    void ComPortClose(int port);
    void Timer2_Timer();
    void Timer3_Timer();

    // ---- src/daylog: day log and minute record -----------------------------
    // Appends one record; false when the whole line could not be written.
    [[nodiscard]] bool Save_File(const QString& filename, const QString& data);
    // Reads a day log into day_lines and day_data; the minute of its last line,
    // or no value when it has no lines.
    std::optional<double> Load_File(const QString& filename);
    void Timer4_Timer();

    // ---- src/chart: frame, curves, cursor lines, repaint -------------------
    void plot_squre(double X, double Y, double size, const QString& h, const QString& L,
                    const QString& T_1, const QString& T_2, const QString& T_3, const QString& T_4,
                    const QString& T_5);
    void plot_TP_squre();
    void Command4_Click();
    void plot_data(double xx1, double yy1, double xx2, double yy2, std::int16_t ch);
    void plot_TP_data(double Points, double Segments, double Temp_range);
    void plot_cursor();
    void Command3_Click();

    // ---- src/review: cursor controls, history view -------------------------
    void Check2_Click(std::int16_t Index);
    void Command5_Click();
    void Command6_Click();
    void Command7_Click();
    void Command8_Click();
    void Command9_Click();
    void Command10_Click();
    void Command13_Click();
    void Command14_Click();
    void Command15_Click();
    void Command16_Click();
    void Command17_Click();
    void Command18_Click();
    void Command19_Click();
    void Command20_Click();
    void Command21_Click();

    // True while measurement is on: the caption of Command1 is the state.
    bool measuring() const { return Command1.caption() == kCaptionStop; }

    // ---- src/link/unattended.cpp: measuring while nobody watches -----------
    // `kalmo --measure`: selects COM`port` and switches measurement on, as a
    // click would. From then on a port that fails while measuring leaves
    // measurement on: the message box says so, the port is tried again every
    // few seconds, and no minute is recorded while it is closed. A minute is
    // recorded only when its nine polls ran on an open port, once, and late
    // (within the minute) when the loop was held up through its second 15.
    void start_unattended(int port);
    bool unattended() const { return unattended_; }
    // True while the port has failed during unattended measurement.
    bool port_lost() const { return port_lost_; }
    void retry_port();
    tk::Timer port_retry;  // on while the port is lost
    static constexpr int kPortRetryMs = 3000;

    // What went wrong, for the desktop's journal (standard error).
    Journal journal;

private:
    void layout_frame_controls();
    void connect_handlers();
    void set_tab_order();
    // Names and descriptions for assistive technology.
    void name_controls();

    // src/link/port.cpp: the journal's account of the port, and the port
    // options' tooltips naming the device each one opens.
    void port_opened(int port);
    void port_failed(int port);
    void watch_port_tips();
    std::unique_ptr<QObject> port_tips_;
    int journal_port_ = 0;       // the port the journal last said was open
    bool journal_lost_ = false;  // the journal said it failed since

    // src/link/unattended.cpp.
    // The minute the boxes show, as "yyyy/MM/dd hh:mm".
    QString minute_key() const;
    // A measured minute whose record the loop was held up past: due now.
    bool late_record_due() const;
    bool unattended_ = false;
    bool port_lost_ = false;
    QString sequence_minute_;      // the minute whose poll sequence runs
    bool sequence_whole_ = false;  // every poll tick of it opened the port
    QString polled_minute_;        // the last minute whose nine polls ran
    QString recorded_minute_;      // the last minute recorded while unattended

    // src/link/polling.cpp, src/daylog/minute_record.cpp: what the record
    // holds. Only readings received in the minute are recorded, whatever the
    // boxes still show: a channel without a complete reply in its window is
    // recorded as "__._", not with an older text its box keeps.
    std::array<QString, 9> minute_readings_;  // of sequence_minute_'s polls
    int minute_replies_ = 0;                  // complete replies in them
    // A controller that stops answering on an open port: said once, and
    // once when it answers again.
    QString unanswered_since_;  // hh:mm of the first request after the last reply
    bool controller_silent_ = false;
    void reply_received();

    // src/daylog: the day-log folder and the journal's account of writing.
    // The folder is the working directory at start, as an absolute path, so
    // a folder deleted and made again (or a disk mounted again) is written to
    // without a restart.
    QString day_log_folder_;
    QString day_log_path(const QString& name) const;
    int save_error_ = 0;          // why the last Save_File failed (errno)
    bool write_failing_ = false;  // the journal said a record could not be written
    // The day log this run last wrote a record into: when the date moves on
    // while measuring, its day is over and it gets its seal.
    QString open_day_log_;
    void seal_closed_day();
};

}  // namespace kalmo
