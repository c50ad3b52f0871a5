#include "tools/patch.h"

#include <cstdio>
#include <cstring>

#include "front/file_names.h"
#include "front/numbers.h"
#include "front/process.h"
#include "platform/platform.h"

namespace varqo {

namespace {

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

int32_t next_script_field(const char*& cursor, bool colon_ends) {
    const char* p = cursor;
    if (*p == 0 || *p == '\n') return -2;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && !(colon_ends && *p == ':')) ++p;
    size_t length = static_cast<size_t>(p - start);
    cursor = *p ? p + 1 : p;
    if (length == 0) return 0;
    char field[kScriptLineSize];
    std::memcpy(field, start, length);
    field[length] = 0;
    const char* end;
    uint32_t value = parse_unsigned(field, 16, &end);
    if (end != field + length) return -1;
    return static_cast<int32_t>(value);
}

int patch_by_script() {
    const char* target_name = file_name_part(options.input_path);
    std::printf("Patch file '%s' by '%s'\n", target_name, file_name_part(options.patch_path));
    // Bytes written into a record or dump file would break its text (and
    // its checksums): patch the binary file, then convert it.
    if (is_text_format(format_from_extension(options.input_path))) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: '%s' is a text file; patch works on binary files only\n", target_name);
        return 1;
    }
    platform::File target = platform::open_for_update(options.input_path);
    if (target == platform::kNoFile) {
        std::printf("Error open file '%s'!\n", target_name);
        return 1;
    }
    const uint64_t size = platform::info_of(target).size;
    if (size == 0) {
        platform::close_file(target);
        std::printf("File '%s' is empty!\n", target_name);
        return 1;
    }

    remove_quotes(options.patch_path);
    InputStream script;
    if (!script.open(options.patch_path, false)) {
        char work[2 * kPathField + 2];
        copy_path(work, options.patch_path);
        directory_part(work);
        bool opened = false;
        if (work[0] == 0) {
            std::snprintf(work, sizeof work, "%s%c%s", program_directory, platform::kDirectorySeparator,
                          options.patch_path);
            opened = script.open(work, false);
        }
        if (!opened) {
            std::printf("%s\n", work);
            std::printf("Error open file '%s'!\n", file_name_part(options.patch_path));
            platform::close_file(target);
            return 1;
        }
    }

    char line[kScriptLineSize];
    uint32_t line_number = 0;
    int32_t patched = 0;
    bool stopped = false;
    while (script.read_line(line, sizeof line)) {
        ++line_number;
        const char* p = skip_blanks(line);
        if (*p == 0 || *p == '\n' || *p == ';') continue;
        int32_t address = next_script_field(p, true);
        if (address < 0) {
            std::printf("Error at line %u!\n", line_number);
            stopped = true;
            break;
        }
        p = skip_blanks(p);
        int32_t second = next_script_field(p, false);
        if (second < 0) {
            std::printf("Error at line %u!\n", line_number);
            stopped = true;
            break;
        }
        p = skip_blanks(p);
        int32_t third = next_script_field(p, false);
        const bool checked = third >= 0;
        const int32_t new_byte = checked ? third : second;
        const unsigned where = static_cast<unsigned>(address);
        if (static_cast<uint64_t>(where) >= size) {
            std::printf("Warning: Address %XH out of range!\n", where);
            note_incomplete_data();
            continue;
        }
        if (checked) {
            uint8_t found;
            if (!platform::read_at(target, where, &found, 1)) {
                std::printf("Error read file '%s'!\n", target_name);
                stopped = true;
                break;
            }
            if (found != second) {
                if (found == new_byte)
                    std::printf("Warning: Data at address %04XH already patched\n", where);
                else {
                    std::printf("Error: Wrong data at address %04XH: %02X %02X.\n", where, found,
                                static_cast<unsigned>(second));
                    note_incomplete_data();
                }
                continue;
            }
        }
        uint8_t value = static_cast<uint8_t>(new_byte);
        if (!platform::write_at(target, where, &value, 1)) {
            // Counted as the other lines are, but the job was not done.
            std::printf("Error Write at address %04XH!\n", where);
            stopped = true;
        }
        ++patched;
    }
    script.close();
    platform::close_file(target);
    if (patched > 0) std::printf("Patch %u bytes.\n", static_cast<unsigned>(patched));
    return stopped ? 1 : 0;
}

}  // namespace varqo
