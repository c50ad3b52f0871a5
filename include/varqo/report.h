// What a job has to say: progress lines, warnings and errors, each meant
// for standard output or standard error, and whether a message said that
// the data may be incomplete. The command line prints the messages as they
// come; a library caller may keep them and read them afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__MINGW32__)
#define VARQO_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define VARQO_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define VARQO_PRINTF_LIKE(f, a)
#endif

namespace varqo {

enum class Channel { output, errors };

class Report {
public:
    using Sink = std::function<void(Channel, std::string_view)>;

    // Keeps every message.
    Report() = default;
    // Hands every message to `sink` as it comes.
    explicit Report(Sink sink) : sink_(std::move(sink)) {}

    // One message in printf form; the text ends with its own line end.
    void out(const char* format, ...) VARQO_PRINTF_LIKE(2, 3);
    void err(const char* format, ...) VARQO_PRINTF_LIKE(2, 3);
    void say(Channel channel, std::string_view text);
    // A line that tells how the job goes (the banner, "Open file", "Load
    // limits", "Save file"): on standard output, unless the report is quiet.
    void progress(const char* format, ...) VARQO_PRINTF_LIKE(2, 3);
    void set_quiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

    // A message said that the data may be incomplete or not as expected.
    void note_incomplete() { incomplete_ = true; }
    bool incomplete() const { return incomplete_; }

    // What was said, on one channel or on both in order (kept messages only).
    std::string text(Channel channel) const;
    std::string text() const;
    // The last message on standard error, without its line end: why a job
    // failed.
    const std::string& last_error() const { return last_error_; }

private:
    Sink sink_;
    std::vector<std::pair<Channel, std::string>> kept_;
    bool incomplete_ = false;
    bool quiet_ = false;
    std::string last_error_;
};

}  // namespace varqo
