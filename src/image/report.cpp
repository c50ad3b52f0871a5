/*
 * Formats printf-style messages and passes them through say(), which hands each to the sink or,
 * without one, keeps it in order for text() to join later. Text on the errors channel also
 * replaces last_error_, without its trailing newlines. Running out of memory loses a message but
 * does not stop the caller.
 */
#include "varqo/report.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace varqo {

namespace {

std::string formatted(const char* format, va_list args) {
    va_list copy;
    // The first pass uses up the copy, which leaves `args` fresh for a second pass over a long
    // message.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // `n` leaves out the closing null: 511 characters fit in `small`, while 512 take the second
    // pass with a 513-byte string, cut back to 512.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

namespace {

// A message that cannot be made for want of memory is left out: a report
// never throws to the job that speaks.
template <typename Work>
void without_throwing(Work work) noexcept {
    // Only std::bad_alloc is swallowed; any other exception, such as one from the sink, meets
    // noexcept and ends the process.
    try {
        work();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void Report::out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    without_throwing([&] { say(Channel::output, formatted(format, args)); });
    va_end(args);
}

void Report::progress(const char* format, ...) {
    if (quiet_) return;
    va_list args;
    va_start(args, format);
    without_throwing([&] { say(Channel::output, formatted(format, args)); });
    va_end(args);
}

void Report::err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    without_throwing([&] { say(Channel::errors, formatted(format, args)); });
    va_end(args);
}

// With a program name "tool", "Bad file\n" goes out as "tool: Bad file\n".
void Report::fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    without_throwing([&] {
        const std::string text = formatted(format, args);
        if (program_name_.empty()) {
            say(Channel::errors, text);
            return;
        }
        say(Channel::errors, program_name_ + ": " + text);
        std::string_view line = text;
        while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        // say() has just stored the line with the program name in front; this puts the bare
        // message in its place.
        last_error_ = std::string(line);
    });
    va_end(args);
}

// Though dropped when quiet, a note that is said goes to the errors channel and so becomes
// last_error_ too.
void Report::note(const char* format, ...) {
    if (quiet_) return;
    va_list args;
    va_start(args, format);
    without_throwing([&] { say(Channel::errors, formatted(format, args)); });
    va_end(args);
}

void Report::say(Channel channel, std::string_view text) noexcept {
    without_throwing([&] {
        if (channel == Channel::errors) {
            std::string_view line = text;
            while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            last_error_ = std::string(line);
        }
        if (sink_)
            sink_(channel, text);
        else
            kept_.emplace_back(channel, std::string(text));
    });
}

// If memory runs out while joining, the text gathered so far is returned.
std::string Report::text(Channel channel) const noexcept {
    std::string all;
    without_throwing([&] {
        for (const auto& [c, t] : kept_)
            if (c == channel) all += t;
    });
    return all;
}

std::string Report::text() const noexcept {
    std::string all;
    without_throwing([&] {
        for (const auto& m : kept_) all += m.second;
    });
    return all;
}

}  // namespace varqo
