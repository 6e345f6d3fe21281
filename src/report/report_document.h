#pragma once
// The printable report, as a vector PDF on A4 or US letter in landscape:
// page 1 the summary (what was measured, where and when, a row per channel
// with its limits, extremes and their times, mean, mean kinetic temperature,
// minutes outside, excursions and status, the conclusion, the chart); then
// the measuring points and their calibration, the daily figures, each
// excursion, the minutes without a record or a reading, the day logs read
// with their SHA-256 and seals, and a block to sign on paper. Text stays
// text and lines vectors; every page after the first repeats its section's
// header, and every page says "page N of M".
//
// The long lists come from the days read again (`ReportSources`), so a
// year's report costs a day's memory; the counts of pass one give the
// number of pages before the first is drawn.

#include <QByteArray>
#include <QDate>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "daylog/day_seal.h"
#include "report/audit.h"
#include "report/chart.h"
#include "report/site.h"

namespace kalmo::report {

// A day log read, for the appendix.
struct ProofRow {
    QString name;
    qint64 size = 0;
    int lines = 0;
    QByteArray sha256;
    daylog::SealState seal = daylog::SealState::not_sealed;
};

struct ReportContent {
    QString heading;  // "Temperature report 2026-12-01 to 2026-12-31"
    std::vector<std::pair<QString, QString>> details;  // the title block: label, text
    QStringList warnings;                              // on page 1, in bold
    Site site;
    std::array<bool, 9> channels{};
    std::array<ChannelStats, 9> stats{};  // over the whole period
    bool several_days = false;
    bool letter = false;
    ChartContent chart;  // its day or columns must outlive the writing
    // Pass one's counts: how many of each list the sources will give.
    qint64 daily_rows = 0;
    qint64 record_gaps = 0;
    std::array<qint64, 9> channel_gaps{};
    qint64 day_logs = 0;
};

// Each source gives its items in turn to `sink` (false from it: stop) and
// says whether it could.
template <class T>
using Source = std::function<bool(const std::function<bool(const T&)>& sink)>;
struct ReportSources {
    Source<QStringList> daily;  // rows as figure_row makes them
    // The excursions of one channel, and the gaps of one channel (-1: the
    // minutes without a record).
    std::function<bool(int channel, const std::function<bool(const Excursion&)>&)> excursions;
    std::function<bool(int channel, const std::function<bool(const Gap&)>&)> gaps;
    Source<ProofRow> proofs;
};

// The number of columns the chart of a report on this paper is drawn from:
// the plot's width in pixels.
int report_chart_columns(const ReportContent& content);

bool write_report_document(QIODevice& out, const ReportContent& content,
                           const ReportSources& sources, int& pages, QString& error);

}  // namespace kalmo::report
