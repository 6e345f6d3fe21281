#pragma once
// Where a report's outputs go. An ordinary file is replaced atomically
// (QSaveFile), so a reader never sees half of it; standard output, a FIFO, a
// character device or a /dev/stdout-style name is written into, never
// renamed over. No output may take a day log's place.

#include <QIODevice>
#include <QSaveFile>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo::report {

// Writes straight to a file descriptor, unbuffered, every write checked.
// A reader that has gone away (EPIPE) is told apart from a failure.
class FdDevice : public QIODevice {
public:
    // `owned`: the descriptor is closed with the device.
    FdDevice(int fd, bool owned);
    ~FdDevice() override;
    bool isSequential() const override { return true; }
    bool reader_gone() const { return reader_gone_; }
    int fd() const { return fd_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    int fd_;
    bool owned_;
    bool reader_gone_ = false;
};

// The descriptor a name such as /dev/stdout, /dev/fd/3 or /proc/self/fd/1
// stands for, or none.
std::optional<int> descriptor_path(const QString& path);

// Why `path` must not be written as an output: its file name is a day log's
// (YYYYMMDD.log) or a seal's (YYYYMMDD.log.sha256), it leads (through links)
// to one, or it is the same file as one of `inputs`, a day log in
// `range_dir` or the `site_file` read. No value: it may be. "-" is checked
// as standard output.
std::optional<QString> refuse_output(const QString& path, const std::vector<QString>& inputs,
                                     const QString& range_dir, const QString& site_file);

// An output opened for writing.
class Output {
public:
    // "-" is standard output. False with `error` set when it cannot be
    // opened; nothing is created then.
    bool open(const QString& path, QString& error);
    QIODevice& device() { return *device_; }
    // Makes the output complete: the saved file takes its name.
    bool commit(QString& error);
    // Leaves what was there: the saved file is dropped.
    void cancel();
    bool reader_gone() const;
    bool is_file() const { return save_ != nullptr; }
    const QString& path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QIODevice> device_;
    QSaveFile* save_ = nullptr;
    FdDevice* fd_ = nullptr;
};

}  // namespace kalmo::report
