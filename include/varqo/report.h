// What a job has to say: progress lines, warnings and errors, each meant
// for standard output or standard error, and whether a message said that
// the data may be incomplete. The command line prints the messages as they
// come; a library caller may keep them and read them afterwards.
//
// Every function of the library that can fail says so the same way: it
// returns false (or an empty result) and its Report's last error says why,
// in one line without the program's name ("app.hex:3: checksum 3C, the
// record's bytes need 3D"). No exception leaves the library, a lack of
// memory included ("Memory allocation error!").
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
    void say(Channel channel, std::string_view text) noexcept;
    // Why the job cannot be done as asked, on standard error: the program
    // that owns the report puts its name before it (set_program_name), a
    // library caller reads the line as it is.
    void fail(const char* format, ...) VARQO_PRINTF_LIKE(2, 3);
    void set_program_name(std::string name) { program_name_ = std::move(name); }
    // What the user chose, told (a conflict that --overlap decided, an entry
    // point left out): on standard error, unless the report is quiet.
    void note(const char* format, ...) VARQO_PRINTF_LIKE(2, 3);
    // A line that tells how the job goes (the banner, "Open file", "Load
    // limits", "Save file"): on standard output, unless the report is quiet.
    void progress(const char* format, ...) VARQO_PRINTF_LIKE(2, 3);
    void set_quiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

    // A message said that the data may be incomplete or not as expected.
    void note_incomplete() { incomplete_ = true; }
    bool incomplete() const { return incomplete_; }

    // What was said, on one channel or on both in order (kept messages only).
    std::string text(Channel channel) const noexcept;
    std::string text() const noexcept;
    // The last message on standard error, without its line end and the
    // program's name: why a job failed.
    const std::string& last_error() const { return last_error_; }

private:
    Sink sink_;
    std::vector<std::pair<Channel, std::string>> kept_;
    bool incomplete_ = false;
    bool quiet_ = false;
    std::string last_error_;
    std::string program_name_;
};

}  // namespace varqo
