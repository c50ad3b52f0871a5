#include "tools/patch.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "io/file_names.h"
#include "io/numbers.h"
#include "io/output_file.h"
#include "pipeline/formats.h"
#include "platform/platform.h"

namespace varqo::detail {

namespace {

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

bool ends_line(char c) { return c == 0 || c == '\n'; }

// One line of the script, checked: where it changes a byte, or why not.
struct ScriptLine {
    uint32_t address = 0;
    bool checked = false;
    uint8_t expected = 0, value = 0;
};

// A field as a message quotes it, with what cannot be shown as '?'.
std::string quoted(const std::string& field) {
    std::string shown = field.size() > 24 ? field.substr(0, 24) + "..." : field;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return "'" + shown + "'";
}

// A byte field: a whole hexadecimal number from 00 to FF.
bool read_byte_field(const std::string& field, uint8_t& value, std::string& why) {
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(field.c_str(), 16, negative, magnitude);
    if (fault == NumberFault::not_a_number) {
        why = quoted(field) + " is not a hexadecimal number";
        return false;
    }
    if (fault != NumberFault::none || negative || magnitude > 0xFF) {
        why = quoted(field) + " is not a byte (00 to FF)";
        return false;
    }
    value = static_cast<uint8_t>(magnitude);
    return true;
}

// The fields of a line that holds more than blanks and a comment: an
// address, an optional expected old byte and the new byte.
bool parse_script_line(const char* p, ScriptLine& out, std::string& why) {
    std::string fields[3];
    int count = 0;
    for (;;) {
        p = skip_blanks(p);
        if (ends_line(*p) || *p == ';') break;
        const char* start = p;
        // The address also ends at a ':' right after it.
        while (!ends_line(*p) && *p != ' ' && *p != '\t' && !(count == 0 && *p == ':')) ++p;
        if (count == 3) {
            why = "more than three fields (" + quoted(std::string(start, p)) + ")";
            return false;
        }
        fields[count++] = std::string(start, p);
        if (count == 1 && *p == ':') ++p;
    }
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(fields[0].c_str(), 16, negative, magnitude);
    if (fault == NumberFault::missing) {
        why = "the address is missing";
        return false;
    }
    if (fault == NumberFault::not_a_number || negative) {
        why = quoted(fields[0]) + " is not a hexadecimal address";
        return false;
    }
    if (fault == NumberFault::too_large || magnitude > 0x7FFFFFFF) {
        why = "address " + quoted(fields[0]) + " is too large";
        return false;
    }
    out.address = static_cast<uint32_t>(magnitude);
    if (count < 2) {
        why = "the new byte is missing";
        return false;
    }
    out.checked = count == 3;
    if (!read_byte_field(fields[1], out.checked ? out.expected : out.value, why)) return false;
    return !out.checked || read_byte_field(fields[2], out.value, why);
}

void report_line(Report& report, const std::string& script, uint32_t line, const std::string& why) {
    report.err("%s:%u: %s\n", script.c_str(), static_cast<unsigned>(line), why.c_str());
}

void report_reason(Report& report, const std::string& name, const std::string& reason) {
    report.err("%s: %s\n", name.c_str(), reason.empty() ? "cannot be written" : reason.c_str());
}

// Opens the script under its name or, when that has no directory, beside
// the program; `opened` receives the name it was opened under.
bool open_script(const PatchJob& job, InputStream& script, std::string& opened, Report& report) {
    char path[kPathField];
    copy_path(path, job.script.c_str());
    remove_quotes(path);
    opened = path;
    if (script.open(path, false)) return true;
    const std::string reason = script.error();
    char work[2 * kPathField + 2];
    copy_path(work, path);
    directory_part(work);
    const bool beside_program = work[0] == 0;
    if (beside_program) {
        std::snprintf(work, sizeof work, "%s%c%s", job.program_directory.c_str(), platform::kDirectorySeparator, path);
        opened = work;
        if (script.open(work, false)) return true;
    }
    report.out("%s\n", work);
    report.out("Error open file '%s'!\n", file_name_part(path));
    // Both places it was looked for, each with its reason.
    report_reason(report, path, reason);
    if (beside_program)
        report.err("%s: %s (a script named without a directory is looked for beside the program too)\n", work,
                   script.error().c_str());
    return false;
}

// Writes the target anew with the changed bytes, replacing it as every
// output is replaced: a failure leaves it as it was.
bool write_patched(InputStream& target, const char* path, const std::map<uint32_t, uint8_t>& changes,
                   std::string& why) {
    OutputFile out;
    if (!out.open(path)) {
        why = out.error();
        return false;
    }
    constexpr size_t kBlock = 1 << 20;
    auto change = changes.begin();
    for (uint64_t at = 0;;) {
        size_t n;
        const unsigned char* piece = target.next_piece(kBlock, n);
        if (!piece) break;
        while (change != changes.end() && change->first < at + n) {
            out.write(piece, static_cast<size_t>(change->first - at));
            out.write(&change->second, 1);
            const size_t done = static_cast<size_t>(change->first - at) + 1;
            piece += done;
            n -= done;
            at += done;
            ++change;
        }
        out.write(piece, n);
        at += n;
    }
    if (target.failed()) {
        out.discard();
        why = "the file could not be read to its end";
        return false;
    }
    // Where an open file cannot be replaced (Windows), the target is let go
    // before its new version takes its place.
    target.close();
    if (!out.close()) {
        why = out.error();
        return false;
    }
    return true;
}

}  // namespace

int patch_by_script(const PatchJob& job, Report& report) {
    const char* target_path = job.target.c_str();
    const char* target_name = file_name_part(target_path);
    report.progress("Patch file '%s' by '%s'\n", target_name, file_name_part(job.script.c_str()));
    // Bytes written into a record or dump file would break its text (and
    // its checksums): patch the binary file, then convert it.
    if (is_text_format(format_from_extension(target_path))) {
        report.err("Error: '%s' is a text file; patch works on binary files only\n", target_name);
        return 1;
    }
    InputStream target;
    if (!target.open(target_path, true) || !platform::may_write(target_path)) {
        const std::string why = target.is_open() ? platform::last_error_text() : target.error();
        report.out("Error open file '%s'!\n", target_name);
        report_reason(report, job.target, why);
        return 1;
    }
    const uint64_t size = target.length();
    if (size == 0) {
        report.out("File '%s' is empty!\n", target_name);
        return 1;
    }

    InputStream script;
    std::string script_name;
    if (!open_script(job, script, script_name, report)) return 1;
    if (script.looks_like_utf16()) {
        report.err("%s: UTF-16 text; save it as ASCII or UTF-8\n", script_name.c_str());
        return 1;
    }

    // Every line is checked, against the bytes as the lines before it left
    // them, before any byte changes.
    std::map<uint32_t, uint8_t> changes;
    std::string text;
    char piece[kScriptLineSize];
    uint32_t line_number = 0;
    unsigned errors = 0;
    int32_t patched = 0;
    for (;;) {
        text.clear();
        for (size_t n; (n = script.read_line(piece, sizeof piece)) > 0;) {
            text.append(piece, n);
            if (piece[n - 1] == '\n') break;
        }
        if (text.empty()) break;
        ++line_number;
        // Lines that end in CR alone are one line here: said as such, not
        // as its fields.
        if (text.find('\r') != std::string::npos) {
            report.out("Error at line %u!\n", line_number);
            report_line(report, script_name, line_number, kLoneCrLines);
            ++errors;
            continue;
        }
        const char* p = skip_blanks(text.c_str());
        if (ends_line(*p) || *p == ';') continue;
        ScriptLine line;
        std::string why;
        if (!parse_script_line(p, line, why)) {
            report.out("Error at line %u!\n", line_number);
            report_line(report, script_name, line_number, why);
            ++errors;
            continue;
        }
        if (line.address >= size) {
            report.out("Warning: Address %XH out of range!\n", line.address);
            report_line(report, script_name, line_number,
                        "the address lies beyond the end of '" + std::string(target_name) + "' (" +
                            std::to_string(size) + " bytes)");
            ++errors;
            continue;
        }
        if (line.checked) {
            uint8_t found;
            const auto changed = changes.find(line.address);
            if (changed != changes.end()) {
                found = changed->second;
            } else if (!target.read_at(line.address, &found, 1)) {
                report.out("Error read file '%s'!\n", target_name);
                report_reason(report, job.target, platform::last_error_text());
                return 1;
            }
            if (found != line.expected) {
                if (found == line.value) {
                    report.out("Warning: Data at address %04XH already patched\n", line.address);
                } else {
                    report.out("Error: Wrong data at address %04XH: %02X %02X.\n", line.address, found,
                                line.expected);
                    char what[80];
                    std::snprintf(what, sizeof what, "the script expects %02X there, the file holds %02X",
                                  line.expected, found);
                    report_line(report, script_name, line_number, what);
                    ++errors;
                }
                continue;
            }
        }
        changes[line.address] = line.value;
        ++patched;
    }
    script.close();
    if (errors) {
        report.err("%s: not patched: %u %s in '%s'\n", target_path, errors,
                     errors == 1 ? "error" : "errors", script_name.c_str());
        return 1;
    }
    if (patched == 0) return 0;
    std::string why;
    if (!write_patched(target, target_path, changes, why)) {
        report.out("Error Write at address %04XH!\n", changes.begin()->first);
        report_reason(report, job.target, why);
        return 1;
    }
    report.progress("Patch %u bytes.\n", static_cast<unsigned>(patched));
    return 0;
}

}  // namespace varqo::detail
