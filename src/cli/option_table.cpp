/*
 * Turns the text of each option into settings of a Job, and prints the same options as help. Two
 * tables pair an option with its help text and a parse function; that function gets the option
 * text, the value, the Job to fill and the Report, and returns false once the value is refused.
 * Merges, ranges, section globs and steps are appended to lists, so repeating them adds up, while
 * a plain setting is replaced by the later option. help_text and usage_text walk the long option
 * table too, so its row order shows in what the user reads.
 */
#include "cli/option_table.h"

#include <cctype>
#include <cstring>

#include "cli/option_values.h"
#include "formats/uf2.h"
#include "io/glob.h"
#include "io/numbers.h"
#include "pipeline/layout.h"
#include "pipeline/memory_map.h"
#include "records/srec.h"
#include "varqo/checksum.h"

namespace varqo::detail {

namespace {

// --- Short options: the letter, then the value in the same argument --------

bool parse_bits(const char* arg, const char* value, Job& job, Report& report) {
    // The braces hold the number base, the lowest and highest value taken, and the messages for a
    // value outside them. The range matches what ReadSettings::bits allows, which is why the cast
    // below loses nothing.
    int64_t number;
    if (!option_number(report, arg, value, {10, 1, 16, "bits are 1 to 16", "bits are 1 to 16"}, number,
                       "BITS value error!\n", true))
        return false;
    job.read.bits = static_cast<unsigned>(number);
    return true;
}

// Writes the same field as parse_explode, job.tool, so of -d and -e the one parsed later stands.
bool parse_compare(const char*, const char*, Job& job, Report&) {
    job.tool = Operation::compare;
    return true;
}

bool parse_explode(const char* arg, const char* value, Job& job, Report& report) {
    // Without a size: a part for each run (--by-run), which is checked once
    // every option is read.
    if (!*value) {
        // The missing size is noted, not refused, because --by-run may still follow -e on the
        // command line. A later -e with a size clears the note again.
        job.tool = Operation::explode;
        job.explode_size_missing = true;
        return true;
    }
    job.explode_size_missing = false;
    // Hexadecimal after a lower-case 0x, else decimal.
    const bool hex = value[0] == '0' && value[1] == 'x';
    // "-e512" and "-e0x200" both give 512. The prefix is skipped by hand, so the number parser
    // sees just the digits, in the base chosen above. An upper-case "0X" is not taken as a prefix
    // and goes to the decimal reading.
    int64_t number;
    if (!option_number(report, arg, hex ? value + 2 : value,
                       {hex ? 16 : 10, 1, k32Bits, "a part size must be at least 1"}, number))
        return false;
    // This is the field that -s fills as well; for an explosion the driver hands it on as the size
    // of a part.
    job.size = static_cast<uint64_t>(number);
    job.tool = Operation::explode;
    return true;
}

bool parse_input_format(const char*, const char* value, Job& job, Report& report) {
    // The letter is taken in either case. The cast to unsigned char is needed because toupper is
    // undefined for a negative char, which a byte above 7F can be.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    // The order of the tests matters: value[1] is read once value[0] is known not to be the
    // terminator, so an empty value is refused without a look past its end. "-iHX" is refused for
    // its second letter.
    if (!c || value[1] || input_letters().find(c) == std::string::npos)
        return refuse_on_stderr(report, "-i option value error!\n");
    job.input_format = c;
    return true;
}

bool parse_fill(const char* arg, const char* value, Job& job, Report& report) {
    int64_t number;
    // The limits are those of a signed 32-bit number, wider than a byte on purpose of the mask
    // below: "-f1FF" and "-f-1" both give FF.
    if (!option_number(report, arg, value, {16, INT32_MIN, INT32_MAX, ""}, number)) return false;
    job.write.fill = static_cast<uint8_t>(number & 0xFF);
    // Tells the writers that the user chose the fill, so that a format with a gap value of its
    // own, as UF2 has, takes this byte instead.
    job.write.fill_given = true;
    // The later of -f, --fill-pattern and --fill-random stands.
    job.write.fill_pattern = Fill();
    return true;
}

bool parse_line_length(const char* arg, const char* value, Job& job, Report& report) {
    int64_t number;
    // Zero is refused here, so code that lays out lines by this count can rely on at least one
    // value per line.
    if (!option_number(report, arg, value, {10, 1, k32Bits, "a line holds at least 1 value"}, number,
                       "-L option value error!\n"))
        return false;
    job.write.line_length = static_cast<uint32_t>(number);
    return true;
}

bool parse_offset(const char* arg, const char* value, Job& job, Report& report) {
    // This must come before the number is read, because A is also a hexadecimal digit: "-oA" asks
    // for the automatic offset, while "-o0A" moves the data by 10.
    if (equal_ignoring_case(value, "A")) {
        job.auto_offset = true;
        return true;
    }
    int64_t number;
    if (!option_number(report, arg, value, {16, -k32Bits, k32Bits, ""}, number)) return false;
    job.offset = load_offset(number);
    return true;
}

// Unlike -d and -e, this leaves job.tool alone; the script's path is the one trace the option
// leaves in the Job.
bool parse_patch(const char*, const char* value, Job& job, Report& report) {
    if (!value[0]) return refuse_on_stdout(report, "Patch file not defined!");
    if (!path_fits(report, value)) return false;
    job.patch_script = value;
    return true;
}

bool parse_remap(const char* arg, const char* value, Job& job, Report& report) {
    // A worked value for the cast below: "-r-100" is read as -256 and stored as FFFFFF00, so
    // adding it to an address in 32 bits takes 100 (hexadecimal) off.
    int64_t number;
    if (!option_number(report, arg, value, {16, -k32Bits, k32Bits, ""}, number)) return false;
    // A negative base is its 32-bit value: records it would carry past
    // FFFFFFFFH are refused when written.
    job.write.remap_base = static_cast<uint32_t>(number);
    return true;
}

bool parse_size(const char* arg, const char* value, Job& job, Report& report) {
    int64_t number;
    // Zero is a size of its own here. job.size is optional, so "-s0" stays different from a
    // command line without -s.
    if (!option_number(report, arg, value, {16, 0, k32Bits, "a size cannot be negative"}, number)) return false;
    job.size = static_cast<uint64_t>(number);
    return true;
}

bool parse_output_format(const char*, const char* value, Job& job, Report&) {
    // Nothing is checked here: the first letter is taken in either case, whatever follows it is
    // ignored, and an empty value gives 0, the code for no format. An unknown letter has to be
    // dealt with by whoever looks the format up.
    job.output_format = static_cast<FormatCode>(std::toupper(static_cast<unsigned char>(value[0])));
    return true;
}

// --- Long options: --name or --name=value ----------------------------------

bool parse_ignore_checksums(const char*, const char*, Job& job, Report&) {
    job.read.ignore_checksums = true;
    return true;
}

bool parse_accept_truncated(const char*, const char*, Job& job, Report&) {
    job.read.accept_truncated = true;
    return true;
}

bool parse_sparse(const char*, const char*, Job& job, Report&) {
    job.write.sparse = true;
    return true;
}

bool parse_c_const(const char*, const char*, Job& job, Report&) {
    job.write.c_const = true;
    return true;
}

bool parse_c_length(const char*, const char*, Job& job, Report&) {
    job.write.c_length = true;
    return true;
}

bool parse_quiet(const char*, const char*, Job& job, Report&) {
    job.quiet = true;
    return true;
}

// The threads that read and write large files: 0 for as many as the
// process may run on.
bool parse_threads(const char* arg, const char* value, Job& job, Report& report) {
    // The upper bound of 64 is the one that ReadSettings and WriteSettings state for their threads
    // field, and 0 is let through because it has a meaning there. One option sets both, so reading
    // and writing use the same number.
    uint64_t threads;
    if (!long_count(report, arg, value, "number of threads", 0, 64, threads)) return false;
    job.read.threads = job.write.threads = static_cast<unsigned>(threads);
    return true;
}

bool parse_info(const char* arg, const char* value, Job& job, Report& report) {
    // A null value means that the option came without "=", which the table allows for --info. The
    // driver looks for --info before the options are parsed, to hold back the progress lines, so
    // its name is also spelled there.
    if (!value) {
        job.info = InfoForm::text;
        return true;
    }
    if (std::strcmp(value, "json") == 0 || std::strcmp(value, "text") == 0) {
        // One letter is enough to tell the two forms apart, because the comparison above has
        // already refused other texts.
        job.info = value[0] == 'j' ? InfoForm::json : InfoForm::text;
        return true;
    }
    return refuse_value(report, arg, std::string("'") + value + "' is not a form of --info (text or json)");
}

bool parse_entry(const char* arg, const char* value, Job& job, Report& report) {
    // The two forms of --entry undo each other, so the later one stands: without a value the
    // inputs' entry point is asked for and an address given before is dropped, and with a value
    // the reverse happens.
    if (!value) {
        job.entry_from_inputs = true;
        job.write.entry.reset();
        return true;
    }
    uint64_t address;
    if (!long_hex(report, arg, value, 0xFFFFFFFF, "address", address)) return false;
    job.write.entry = static_cast<uint32_t>(address);
    // A typed address is a plain 32-bit one, not a CS:IP pair, so Intel HEX output writes it as an
    // 05 record and not as an 03 record.
    job.write.entry_is_segment = false;
    job.entry_from_inputs = false;
    return true;
}

bool parse_merge_option(const char* arg, const char* value, Job& job, Report& report) {
    MergeSource merge;
    // The source is appended once it has parsed whole, so a refused value adds no half-filled
    // entry. The list keeps the order of the command line, which is what gives "earlier" and
    // "later" a meaning between inputs.
    if (!parse_merge(report, arg, value, merge)) return false;
    job.assembly.merges.push_back(merge);
    return true;
}

bool parse_overlap(const char* arg, const char* value, Job& job, Report& report) {
    // The words are compared whole and in lower case. A text that matches none returns from the
    // last branch, before the rule is copied to the read settings below.
    if (std::strcmp(value, "error") == 0)
        job.assembly.overlap = OverlapRule::error;
    else if (std::strcmp(value, "first") == 0)
        job.assembly.overlap = OverlapRule::first;
    else if (std::strcmp(value, "last") == 0)
        job.assembly.overlap = OverlapRule::last;
    else
        return refuse_value(report, arg, std::string("'") + value + "' is not a rule (error, first or last)");
    // The same rule decides between two lines of one file.
    job.read.overlap = job.assembly.overlap;
    return true;
}

// Shared by --crop, --exclude and --fill-range, which differ in the list they pass. Each use of an
// option adds one range, so "--crop=0-FF --crop=200-2FF" leaves two ranges in the list.
bool parse_range_into(const char* arg, const char* value, std::vector<Range>& ranges, Report& report) {
    Range range;
    if (!parse_range(report, arg, value, range)) return false;
    ranges.push_back(range);
    return true;
}

bool parse_crop(const char* arg, const char* value, Job& job, Report& report) {
    return parse_range_into(arg, value, job.assembly.crop, report);
}

bool parse_exclude(const char* arg, const char* value, Job& job, Report& report) {
    return parse_range_into(arg, value, job.assembly.exclude, report);
}

bool parse_fill_range(const char* arg, const char* value, Job& job, Report& report) {
    return parse_range_into(arg, value, job.assembly.fill, report);
}

bool parse_checksum_option(const char* arg, const char* value, Job& job, Report& report) {
    // Checksums, puts, alignments, swaps and splits go into one list, job.assembly.steps, and not
    // into a list per kind, because their order matters: a checksum given after a --swap is taken
    // over the swapped bytes, and one given before it over the bytes as they were.
    ChecksumStep step;
    if (!parse_checksum(report, arg, value, step)) return false;
    job.assembly.steps.emplace_back(std::move(step));
    return true;
}

// ADDRESS,VALUE: the value after the first comma (a text may hold more).
bool parse_put(const char* arg, const char* value, Job& job, Report& report) {
    const std::string text = value;
    // With "100,a,b" the address is 100 (hexadecimal) and the value is "a,b"; splitting at each
    // comma would cut such a text in two.
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return refuse_value(report, arg, "a value is missing (ADDRESS,VALUE)");
    uint64_t address;
    if (!long_hex(report, arg, text.substr(0, comma), 0xFFFFFFFF, "address", address)) return false;
    PutStep step;
    step.address = static_cast<uint32_t>(address);
    step.label = arg;
    std::string error;
    // The comma was found, so comma + 1 is at most the length of the text and substr cannot throw;
    // for "100," it gives an empty view, which parse_put_value has to judge. The view points into
    // text, which lives to the end of this function.
    if (!parse_put_value(std::string_view(text).substr(comma + 1), step.value, error))
        return refuse_value(report, arg, error);
    job.assembly.steps.emplace_back(std::move(step));
    return true;
}

bool parse_align(const char* arg, const char* value, Job& job, Report& report) {
    if (!*value) return refuse_value(report, arg, "a value is missing");
    const std::vector<std::string> fields = fields_of(value);
    uint64_t n;
    // 80000000 is the largest power of two that 32 bits hold, so the cast to uint32_t below cannot
    // cut the number.
    if (!long_hex(report, arg, fields[0], 0x80000000, "alignment", n)) return false;
    // n & (n - 1) clears the lowest set bit, so it is 0 for a single bit: 200 & 1FF is 0, but 300
    // & 2FF is 200 and is refused. Zero needs the test of its own, because it would pass the
    // second one.
    if (n == 0 || (n & (n - 1)))
        return refuse_value(report, arg, "'" + fields[0] + "' is not a power of two (hexadecimal: 4, 200, 1000)");
    AlignStep step;
    step.alignment = static_cast<uint32_t>(n);
    // Without a second field step.range keeps the value that AlignStep starts with.
    if (fields.size() > 1 && !parse_range(report, arg, fields[1].c_str(), step.range)) return false;
    if (fields.size() > 2) return refuse_value(report, arg, "'" + fields[2] + "' is one field too many");
    job.assembly.steps.emplace_back(step);
    return true;
}

// Pairs of hexadecimal digits, at most 64 KiB of them.
bool parse_fill_pattern(const char* arg, const char* value, Job& job, Report& report) {
    const std::string text = value;
    std::vector<uint8_t> bytes;
    // "DEADBEEF" gives the bytes DE, AD, BE and EF. An odd number of digits leaves one character
    // for the last round, so "ABC" fails at "C" instead of being read as if a digit were there.
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        bool negative;
        uint64_t v;
        // The two digit tests come before the parser because it also accepts a sign: without them
        // a pair such as "-1" would reach it. The size test comes first of all, so that pair[1] is
        // a real character.
        if (pair.size() < 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])) ||
            parse_whole_number(pair.c_str(), 16, negative, v) != NumberFault::none)
            return refuse_value(report, arg, "'" + text + "' is not pairs of hexadecimal digits (DEADBEEF)");
        bytes.push_back(static_cast<uint8_t>(v));
    }
    if (bytes.empty()) return refuse_value(report, arg, "a pattern is missing (pairs of hexadecimal digits)");
    if (bytes.size() > 0x10000) return refuse_value(report, arg, "a pattern holds at most 65536 bytes");
    // A pattern of one byte becomes exactly what -f would have set, fill_given included, so
    // "--fill-pattern=FF" and "-fFF" leave the same settings. Longer patterns leave fill and
    // fill_given as they are.
    if (bytes.size() == 1) {
        // One byte is the fill byte.
        job.write.fill = bytes[0];
        job.write.fill_given = true;
        job.write.fill_pattern = Fill();
    } else {
        // This replaces a pattern or a random fill given before, and gap_fill() then prefers it to
        // the plain byte.
        job.write.fill_pattern = Fill::pattern(std::move(bytes));
    }
    return true;
}

// SEED: decimal, or hexadecimal after 0x; 1 when left out.
bool parse_fill_random(const char* arg, const char* value, Job& job, Report& report) {
    uint64_t seed = 1;
    if (value) {
        // "10" is the seed ten and "0x10" is sixteen, so the two give different bytes.
        const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        bool negative;
        // A sign is turned away before the parser runs, since the parser would accept it and
        // report a minus through `negative`, which is not looked at here.
        const NumberFault fault = value[0] == '+' || value[0] == '-' ? NumberFault::not_a_number
                                                                      : parse_whole_number(value, hex ? 16 : 10, negative, seed);
        if (fault == NumberFault::missing) return refuse_value(report, arg, "a seed is missing");
        if (fault == NumberFault::too_large) return refuse_value(report, arg, "a seed has at most 64 bits");
        if (fault != NumberFault::none)
            return refuse_value(report, arg,
                                std::string("'") + value + "' is not a seed (decimal, or hexadecimal after 0x)");
    }
    job.write.fill_pattern = Fill::random(seed);
    return true;
}

// A shell glob: *, ? and [...] (with ! or ^ for none of them).
bool parse_glob_into(const char* arg, const char* value, std::vector<std::string>& globs, Report& report) {
    if (!*value) return refuse_value(report, arg, "a section name or pattern is missing (.text, .text*)");
    // Catching an open "[" now ties the message to the option; a pattern such as ".te[xt" would
    // otherwise first matter when section names are matched.
    if (!glob_is_whole(value)) return refuse_value(report, arg, std::string("'") + value + "' holds a [ without its ]");
    globs.emplace_back(value);
    return true;
}

bool parse_section(const char* arg, const char* value, Job& job, Report& report) {
    return parse_glob_into(arg, value, job.read.sections, report);
}

bool parse_no_section(const char* arg, const char* value, Job& job, Report& report) {
    return parse_glob_into(arg, value, job.read.no_sections, report);
}

// Sets a flag and nothing else: --by-run does not choose the operation, which is left to -e.
bool parse_by_run(const char*, const char*, Job& job, Report&) {
    job.by_run = true;
    return true;
}

bool parse_swap(const char* arg, const char* value, Job& job, Report& report) {
    // An empty value gets a message of its own here, before the fields are looked at, instead of
    // being quoted as a wrong word size.
    if (!*value) return refuse_value(report, arg, "a value is missing");
    const std::vector<std::string> fields = fields_of(value);
    SwapStep step;
    // Whole texts are compared, so the field is exactly one digit when its character is turned
    // into a number below: '4' - '0' is 4. "04" is refused.
    if (fields[0] == "2" || fields[0] == "4" || fields[0] == "8")
        step.width = static_cast<unsigned>(fields[0][0] - '0');
    else
        return refuse_value(report, arg, "'" + fields[0] + "' is not a word size (2, 4 or 8)");
    if (fields.size() > 1 && !parse_range(report, arg, fields[1].c_str(), step.range)) return false;
    if (fields.size() > 2) return refuse_value(report, arg, "'" + fields[2] + "' is one field too many");
    job.assembly.steps.emplace_back(step);
    return true;
}

bool parse_split(const char* arg, const char* value, Job& job, Report& report) {
    if (!*value) return refuse_value(report, arg, "a value is missing");
    const std::vector<std::string> fields = fields_of(value);
    uint64_t lanes, lane, width = 1;
    // This has to come before fields[1] is used, since a value without a comma gives no second
    // field.
    if (fields.size() < 2) return refuse_value(report, arg, "a lane is missing (N,K[,W])");
    if (!long_count(report, arg, fields[0], "number of lanes", 1, 256, lanes)) return false;
    // The number of lanes is parsed first because it bounds the lane: with N = 4 the lanes are 0
    // to 3. The lower bound of 1 on N keeps lanes - 1 from wrapping round to a huge number.
    if (!long_count(report, arg, fields[1], "lane", 0, lanes - 1, lane)) return false;
    if (fields.size() > 2 && !long_count(report, arg, fields[2], "lane width", 1, 65536, width)) return false;
    if (fields.size() > 3) return refuse_value(report, arg, "'" + fields[3] + "' is one field too many");
    // Without a third field the width is still the 1 it was declared with, so "2,1" keeps the
    // second byte of each pair, and "2,1,2" the second two bytes of each four.
    job.assembly.steps.emplace_back(
        SplitStep{static_cast<unsigned>(lanes), static_cast<unsigned>(lane), static_cast<unsigned>(width)});
    return true;
}

bool parse_join(const char* arg, const char* value, Job& job, Report& report) {
    const std::vector<std::string> fields = fields_of(value);
    uint64_t lanes, width = 1;
    if (!long_count(report, arg, fields[0], "number of lanes", 1, 256, lanes)) return false;
    if (fields.size() > 1 && !long_count(report, arg, fields[1], "lane width", 1, 65536, width)) return false;
    if (fields.size() > 2) return refuse_value(report, arg, "'" + fields[2] + "' is one field too many");
    // The join is a single rule and not a step, so a second --join replaces the first. It says how
    // the inputs are put together, which comes before the steps whatever the order on the command
    // line.
    job.assembly.join = JoinRule{static_cast<unsigned>(lanes), static_cast<unsigned>(width)};
    return true;
}

bool parse_report(const char* arg, const char* value, Job& job, Report& report) {
    // Adding a form takes a row here, the list in the message below and the syntax text in the
    // long option table. The driver also compares an argument with the exact text "--report=json",
    // so renaming that form has to be done there as well.
    static const struct {
        const char* name;
        CompareForm form;
    } forms[] = {{"bytes", CompareForm::bytes},
                 {"ranges", CompareForm::ranges},
                 {"json", CompareForm::json},
                 {"dump", CompareForm::dump}};
    for (const auto& f : forms)
        if (std::strcmp(value, f.name) == 0) {
            job.compare_form = f.form;
            return true;
        }
    return refuse_value(report, arg, std::string("'") + value + "' is not a form of report (bytes, ranges, json or dump)");
}

bool parse_max_lines(const char* arg, const char* value, Job& job, Report& report) {
    // The count goes straight into the Job. Zero is allowed because it stands for no limit, as the
    // option's help says.
    return long_count(report, arg, value, "number of lines", 0, 0xFFFFFFFF, job.max_lines);
}

bool parse_erased(const char* arg, const char* value, Job& job, Report& report) {
    bool negative;
    uint64_t byte;
    const NumberFault fault = parse_whole_number(value, 16, negative, byte);
    if (fault == NumberFault::missing) return refuse_value(report, arg, "a byte is missing");
    // A minus comes back through `negative`, but the parser has no sign of a plus to give, so
    // value[0] is looked at: "+F" is refused just as "-F" is.
    if (fault != NumberFault::none || negative || value[0] == '+' || byte > 0xFF)
        return refuse_value(report, arg, std::string("'") + value + "' is not a byte (hexadecimal, 00 to FF)");
    job.erased = static_cast<uint8_t>(byte);
    return true;
}

bool parse_map(const char* arg, const char* value, Job& job, Report& report) {
    if (!*value) return refuse_value(report, arg, "a file name is missing");
    // The extension decides what kind of map is asked for, so a name without a known one is
    // refused now, before the job has done any work.
    if (!is_map_name(value))
        return refuse_value(report, arg, "the map is an SVG picture (.svg) or an HTML page (.html)");
    if (!path_fits(report, value)) return false;
    job.map = value;
    return true;
}

bool parse_srec_header(const char* arg, const char* value, Job& job, Report& report) {
    // Both settings are written at the start, so the later --srec-header stands: without a text
    // the input's header is asked for and a text given before is forgotten, and with a text the
    // request for the input's header is taken back.
    job.srec_header_from_input = !value;
    job.write.srec_header.reset();
    if (!value) return true;
    // strlen counts bytes and not characters, which is the measure a record's length needs: a
    // letter that takes two bytes in UTF-8 counts twice.
    if (std::strlen(value) > kMostHeaderBytes)
        return refuse_value(report, arg, "a header holds at most " + std::to_string(kMostHeaderBytes) + " bytes");
    job.write.srec_header = value;
    return true;
}

bool parse_record_size(const char* arg, const char* value, Job& job, Report& report) {
    int64_t n;
    // The lower bound also keeps out 0, which in record_size stands for the default of 16. The
    // upper bound is what the one length byte of an Intel HEX record can count; an S-record holds
    // less, as its count covers the address and checksum too, and this function does not know
    // which of them will be written.
    if (!option_number(report, arg, value,
                       {10, 1, 255, "a record holds at least 1 byte", "a record holds at most 255 bytes"}, n))
        return false;
    job.write.record_size = static_cast<unsigned>(n);
    return true;
}

bool parse_srec_type(const char* arg, const char* value, Job& job, Report& report) {
    // The type is kept as a character, '1' and not 1, since 0 in srec_type means that the output's
    // last address decides. The test of value[1] refuses "12".
    if ((value[0] == '1' || value[0] == '2' || value[0] == '3') && !value[1]) {
        job.write.srec_type = value[0];
        return true;
    }
    return refuse_value(report, arg, std::string("'") + value + "' is not an S-record type (1, 2 or 3)");
}

bool parse_hex_count(const char* arg, const char* value, Job& job, Report& report) {
    if (std::strcmp(value, "bytes") != 0 && std::strcmp(value, "words") != 0)
        return refuse_value(report, arg, std::string("'") + value + "' is not a count (bytes or words)");
    // Both words passed the comparison above whole, so the first letter is enough to choose.
    job.write.hex_count_words = value[0] == 'w';
    return true;
}

bool parse_hex_address(const char* arg, const char* value, Job& job, Report& report) {
    for (const unsigned bits : {16u, 20u, 32u}) {
        // The numbers are turned into text and compared, instead of the text into a number, so one
        // spelling is taken for each: "032" and "+16" are refused.
        if (std::to_string(bits) != value) continue;
        job.write.hex_address_bits = bits;
        return true;
    }
    return refuse_value(report, arg, std::string("'") + value + "' is not an address width (16, 20 or 32 bits)");
}

// Reading and writing take the same words: a file read back with the
// options it was written with gives the same image.
bool parse_word(const char* arg, const char* value, Job& job, Report& report) {
    if (!value[0]) return refuse_value(report, arg, "a word size is missing (1, 2, 4, 8 or 16 bytes)");
    for (const unsigned size : {1u, 2u, 4u, 8u, 16u}) {
        if (std::to_string(size) != value) continue;
        // Sizes 8 and 16 are accepted here although record addresses can count words of 2 or 4
        // bytes alone. Whether the words belong to a file's own layout or to such addresses
        // depends on all the files of the job, so the driver settles that in
        // settle_word_addresses, after parsing.
        job.read.word_size = job.write.word_size = size;
        return true;
    }
    return refuse_value(report, arg, std::string("'") + value + "' is not a word size (1, 2, 4, 8 or 16 bytes)");
}

bool parse_endian(const char* arg, const char* value, Job& job, Report& report) {
    if (!value[0]) return refuse_value(report, arg, "a byte order is missing (big or little)");
    if (std::strcmp(value, "big") != 0 && std::strcmp(value, "little") != 0)
        return refuse_value(report, arg, std::string("'") + value + "' is not a byte order (big or little)");
    // Reading and writing are set together for the same reason as in parse_word, and the first
    // letter decides because other words were refused above.
    job.read.byte_order = job.write.byte_order = value[0] == 'b' ? ByteOrder::big : ByteOrder::little;
    return true;
}

bool parse_uf2_payload(const char* arg, const char* value, Job& job, Report& report) {
    uint64_t n;
    if (!long_count(report, arg, value, "payload", 4, 476, n)) return false;
    // The upper bound of 476 is itself a multiple of 4 (119 times), so the largest payload can be
    // asked for. A value such as 6 lies within the bounds and is refused here.
    if (n % 4) return refuse_value(report, arg, "the payload is a multiple of 4 bytes");
    job.write.uf2_payload = static_cast<unsigned>(n);
    return true;
}

// A name of the family list, or a hexadecimal ID.
bool parse_uf2_family(const char* arg, const char* value, Job& job, Report& report) {
    uint32_t id;
    // Names are tried first, so a family name made of hexadecimal digits alone would be taken as
    // the name and not as a number.
    if (uf2_family_id(value, id)) {
        job.write.uf2_family = id;
        return true;
    }
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(value, 16, negative, magnitude);
    if (fault == NumberFault::missing) return refuse_value(report, arg, "a family name or ID is missing");
    if (fault != NumberFault::none || negative || value[0] == '+')
        return refuse_value(report, arg,
                            std::string("'") + value + "' is no family (a hexadecimal ID, or a name that varqo --help "
                                                       "lists)");
    // Without this test the cast below would keep the low 32 bits, and "100000001" would quietly
    // become family 1.
    if (magnitude > 0xFFFFFFFF) return refuse_value(report, arg, "a family ID has 32 bits");
    job.write.uf2_family = static_cast<uint32_t>(magnitude);
    return true;
}

// VID:PID or VID:PID:DEVICE, hexadecimal, 16 bits each.
bool parse_dfu(const char* arg, const char* value, Job& job, Report& report) {
    const std::string text = value;
    std::vector<std::string> ids;
    size_t at = 0;
    // Each round cuts the text up to the next colon, and the step moves past that colon; what
    // follows the last one is added after the loop. "1234:5678" gives two fields. Empty fields are
    // kept, so "1234:" also gives two, and the second is then reported as a missing product ID.
    for (size_t colon; (colon = text.find(':', at)) != std::string::npos; at = colon + 1)
        ids.push_back(text.substr(at, colon - at));
    ids.push_back(text.substr(at));
    // Beyond the message, this keeps k within the three entries of fields and names in the loop
    // below.
    if (ids.size() < 2 || ids.size() > 3)
        return refuse_value(report, arg, "the value is VID:PID or VID:PID:DEVICE, hexadecimal");
    // A device release that is not given keeps FFFF, which matches any device.
    uint16_t fields[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    const char* names[3] = {"vendor ID", "product ID", "device release"};
    for (size_t k = 0; k < ids.size(); ++k) {
        bool negative;
        uint64_t magnitude;
        const NumberFault fault = parse_whole_number(ids[k].c_str(), 16, negative, magnitude);
        if (fault == NumberFault::missing) return refuse_value(report, arg, std::string("the ") + names[k] + " is missing");
        if (fault != NumberFault::none || negative || ids[k][0] == '+')
            return refuse_value(report, arg, "'" + ids[k] + "' is not a hexadecimal " + names[k]);
        if (magnitude > 0xFFFF) return refuse_value(report, arg, std::string("the ") + names[k] + " has 16 bits");
        fields[k] = static_cast<uint16_t>(magnitude);
    }
    // The Job is written once all the fields are good, so a refused value changes none of the
    // three.
    job.write.dfu_vendor = fields[0];
    job.write.dfu_product = fields[1];
    job.write.dfu_device = fields[2];
    return true;
}

bool parse_dfuse(const char*, const char*, Job& job, Report&) {
    job.write.dfuse = true;
    return true;
}

// These masks fill the `outputs` column of the long option table and say which formats an option
// is meant for. Rows with 0 there are tied to no format: the driver's output_options_of skips them
// and passes the others on to the conversion.
constexpr unsigned kRecords = static_cast<unsigned>(Capability::records);
constexpr unsigned kSrecTypes = static_cast<unsigned>(Capability::srec_types);
constexpr unsigned kHexForms = static_cast<unsigned>(Capability::hex_forms);
constexpr unsigned kUf2Blocks = static_cast<unsigned>(Capability::uf2_blocks);
constexpr unsigned kDfuSuffix = static_cast<unsigned>(Capability::dfu_suffix);
constexpr unsigned kCArray = static_cast<unsigned>(Capability::c_array);

}  // namespace

// Holds the short options in the order the help shows them within a group. Rows with a null
// function are there for the help: "-oA" is read by parse_offset, whose row has the same letter,
// and the driver answers a request for help before it parses the options.
const std::vector<ShortOption>& short_options() {
    using G = OptionGroup;
    // Built at the first call and kept to the end of the program, so references and pointers into
    // it stay valid.
    static const std::vector<ShortOption> table = {
        {'T', "-tX", "write the output in format X (the letters below)", G::convert, parse_output_format},
        {'I', "-iX", "read the input in format X, whatever its extension", G::convert, parse_input_format},
        {'F', "-fXX", "the fill byte of every gap (hexadecimal)", G::convert, parse_fill},
        {'S', "-sXX", "the size of the output, hexadecimal: padded or cut", G::convert,
         parse_size},
        {'O', "-oHH", "move the loaded data by a hexadecimal offset, + or -", G::convert, parse_offset},
        {'O', "-oA", "move the data so that its lowest address becomes 0", G::convert, nullptr},
        {'B', "-bXX", "bits of a value of a TTF input, 1 to 16", G::convert, parse_bits},
        {'L', "-Lx", "values per line (Verilog memory and MIF: words)", G::convert,
         parse_line_length},
        {'R', "-rHH", "add a hexadecimal base to the records' addresses", G::records,
         parse_remap},
        {'D', "-d", "compare two files at their addresses, as cmp does", G::compare,
         parse_compare},
        {'E', "-eXX", "split into raw parts of XX bytes (decimal, or 0x hex)", G::explode,
         parse_explode},
        {'P', "-pSCRIPT", "patch the input in place from SCRIPT", G::patch, parse_patch},
        {'H', "-h, -?", "this help (as --help)", G::general, nullptr},
    };
    return table;
}

// Holds the long options: name, kind of value, syntax, help, group, output mask, the flag passed
// on as moot_for_data_alone, usage section and parse function. Job::long_given stores row numbers
// of this table, so it must not change while the program runs. Rows in U::none appear in --help
// but not in the short usage text. The rows for --help and --version have no parse function, as
// the driver answers both before parsing; code that calls the functions has to allow for null.
const std::vector<LongOption>& long_options() {
    using G = OptionGroup;
    using U = UsageSection;
    using V = ValueKind;
    // In each group and usage section, in the order they show them.
    static const std::vector<LongOption> table = {
        {"--ignore-checksums", V::none, "", "take records whose checksum is wrong as they stand", G::convert, 0, false,
         U::keys, parse_ignore_checksums},
        {"--accept-truncated", V::none, "", "read a record file that ends before its end record as far as it goes",
         G::convert, 0, false, U::keys, parse_accept_truncated},
        {"--word", V::required, "1|2|4|8|16", "bytes per word; addresses count words (-L: words per line)",
         G::convert, 0, false, U::words, parse_word},
        {"--endian", V::required, "big|little", "big: a word's first byte is its most significant", G::convert, 0,
         false, U::words, parse_endian},
        {"--c-const", V::none, "", "C array output: the array is const", G::convert, kCArray, false, U::none,
         parse_c_const},
        {"--c-length", V::none, "", "C array output: NAME_len after the array, as xxd -i", G::convert,
         kCArray, false, U::none, parse_c_length},
        {"--merge", V::required, "FILE[@OFFSET]", "join FILE's data to the image, moved by OFFSET", G::merge, 0, false,
         U::inputs, parse_merge_option},
        {"--overlap", V::required, "error|first|last",
         "different bytes at one address stop the job, or the earlier or later stand", G::merge, 0, false, U::inputs,
         parse_overlap},
        {"--crop", V::required, "RANGE", "keep only the data inside the ranges", G::merge, 0, false, U::inputs,
         parse_crop},
        {"--exclude", V::required, "RANGE", "drop the data inside the range", G::merge, 0, false, U::inputs,
         parse_exclude},
        {"--fill-range", V::required, "RANGE", "the fill byte becomes data in every gap of the range", G::merge, 0,
         false, U::inputs, parse_fill_range},
        {"--join", V::required, "N[,W]", "the input and the --merge files are N lanes of W bytes, interleaved",
         G::merge, 0, false, U::inputs, parse_join},
        {"--fill-pattern", V::required, "HEX", "the gaps get these bytes, repeated, by address (DEADBEEF)", G::convert,
         0, false, U::inputs, parse_fill_pattern},
        {"--fill-random", V::optional, "SEED", "the gaps get random bytes, the same for one SEED everywhere (1)",
         G::convert, 0, false, U::inputs, parse_fill_random},
        {"--section", V::required, "GLOB", "ELF input: read only the sections named so (.text*)", G::convert, 0, false,
         U::inputs, parse_section},
        {"--no-section", V::required, "GLOB", "ELF input: leave out the sections named so (.eeprom)", G::convert, 0,
         false, U::inputs, parse_no_section},
        {"--checksum", V::required, "ALGORITHM,RANGE[,ADDRESS[,le|be]]", "a CRC or checksum of RANGE, stored at ADDRESS",
         G::steps, 0, false, U::steps, parse_checksum_option},
        {"--swap", V::required, "2|4|8[,RANGE]", "reverse the bytes of every word", G::steps, 0, false, U::steps,
         parse_swap},
        {"--split", V::required, "N,K[,W]", "keep lane K of every N lanes of W bytes", G::steps, 0, false, U::steps,
         parse_split},
        {"--put", V::required, "ADDRESS,VALUE", "put a number, bytes, text, a file or a length at ADDRESS", G::steps, 0,
         false, U::steps, parse_put},
        {"--align", V::required, "N[,RANGE]", "extend every run of data to multiples of N with the fill", G::steps, 0,
         false, U::steps, parse_align},
        {"--sparse", V::none, "", "records for the data alone, nothing in the gaps", G::records, kRecords, true,
         U::records, parse_sparse},
        {"--entry", V::optional, "ADDRESS", "write the inputs' entry point, or this one", G::records, kRecords, false,
         U::records, parse_entry},
        {"--record-size", V::required, "N", "data bytes per record (decimal)", G::records, kRecords, false, U::records,
         parse_record_size},
        {"--srec-type", V::required, "1|2|3", "S1, S2 or S3 records", G::records, kSrecTypes, false, U::records,
         parse_srec_type},
        {"--srec-header", V::optional, "TEXT", "the S0 header: the input's, or TEXT (else HDR)", G::records,
         kSrecTypes, false, U::none, parse_srec_header},
        {"--hex-address", V::required, "16|20|32",
         "Intel HEX addresses of 16 bits, 20 (02 records) or 32 (04 records: the default)", G::records, kHexForms,
         false, U::records, parse_hex_address},
        {"--hex-count", V::required, "bytes|words", "Intel HEX record lengths count bytes, or words of --word=2",
         G::records, kHexForms, false, U::records, parse_hex_count},
        {"--uf2-payload", V::required, "N", "UF2 data bytes per block: a multiple of 4, at most 476 (256)",
         G::bootloaders, kUf2Blocks, false, U::bootloaders, parse_uf2_payload},
        {"--uf2-family", V::required, "NAME|ID",
         "the UF2 family ID of every block: hexadecimal, or a name listed below", G::bootloaders, kUf2Blocks, false,
         U::bootloaders, parse_uf2_family},
        {"--dfu", V::required, "VID:PID[:DEVICE]",
         "the DFU suffix's vendor, product and device release (hex; FFFF, any)", G::bootloaders, kDfuSuffix, false,
         U::bootloaders, parse_dfu},
        {"--dfuse", V::none, "", "a DfuSe file for STM32 bootloaders: an element per run of data", G::bootloaders,
         kDfuSuffix, false, U::bootloaders, parse_dfuse},
        {"--by-run", V::none, "", "with -e: a part for each run of data, named by its address", G::explode, 0, false,
         U::other, parse_by_run},
        {"--report", V::required, "bytes|ranges|json|dump",
         "each differing byte, the runs that differ or only one file holds, as JSON, or dumped", G::compare, 0,
         false, U::none, parse_report},
        {"--max-lines", V::required, "N", "lines of a dump at most (200; 0: every line)", G::compare, 0, false,
         U::none, parse_max_lines},
        {"--erased", V::required, "XX", "bytes of this value count as no data in both files (erased flash)",
         G::compare, 0, false, U::none, parse_erased},
        {"--info", V::optional, "json", "what the input files hold; nothing is written", G::info, 0, false, U::other,
         parse_info},
        {"--quiet", V::none, "", "only warnings and errors", G::general, 0, false, U::other, parse_quiet},
        {"--threads", V::required, "N", "threads that read and write large files (decimal; 0: as many as the CPUs)",
         G::general, 0, false, U::other, parse_threads},
        {"--map", V::required, "FILE.svg|FILE.html", "a picture of where the inputs' data and the image lie",
         G::general, 0, false, U::none, parse_map},
        {"--help", V::none, "", "this help, with status 0", G::general, 0, false, U::none, nullptr},
        {"--version", V::none, "", "the name and version, with status 0", G::general, 0, false, U::none, nullptr},
    };
    return table;
}

// Looks for the whole name, without "=value", in the exact case: "--wor" does not find "--word".
// The pointer leads into the static table, so the caller must not free it, and null means that
// there is no such option.
const LongOption* find_long_option(const std::string& name) {
    for (const LongOption& option : long_options())
        if (name == option.name) return &option;
    return nullptr;
}

// Shows how the option is typed, for both help texts: "--quiet" without a value, "--record-size=N"
// with one that must be given, and "--info[=json]" with one that may be left out.
std::string option_syntax(const LongOption& option) {
    switch (option.value) {
    case ValueKind::none:
        return option.name;
    case ValueKind::required:
        return std::string(option.name) + "=" + option.syntax;
    case ValueKind::optional:
        break;
    }
    return std::string(option.name) + "[=" + option.syntax + "]";
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// group added without a title. The general group leaves the switch on purpose and takes the last
// return.
const char* group_title(OptionGroup group) {
    switch (group) {
    case OptionGroup::convert:
        return "Convert";
    case OptionGroup::merge:
        return "Merge and ranges (addresses as the files hold them, before -o, -oA and -r)";
    case OptionGroup::steps:
        return "Steps, in the order given, after merging and the ranges";
    case OptionGroup::records:
        return "Record output (Intel HEX and S-records)";
    case OptionGroup::bootloaders:
        return "Bootloader output (UF2 and USB DFU)";
    case OptionGroup::compare:
        return "Compare";
    case OptionGroup::explode:
        return "Explode";
    case OptionGroup::patch:
        return "Patch";
    case OptionGroup::info:
        return "Info";
    case OptionGroup::general:
        break;
    }
    return "Every job";
}

namespace {

constexpr size_t kWidth = 80;
// The help text starts after this many columns, which leaves 80 - 26 = 54 for each of its lines.
constexpr size_t kHelpColumn = 26;

// An option and its help in two columns, the help wrapped within the
// width; an option too wide for its column has its help on the next line.
void column(std::string& out, const std::string& option, const std::string& help) {
    std::string line = "  " + option;
    // The 2 stands for the blanks between option and help. With the two blanks in front, an option
    // of 22 characters just fits (24 + 2 = 26), and one of 23 gets a line of its own.
    if (line.size() + 2 > kHelpColumn) {
        out += line + "\n";
        line.clear();
    }
    // Pads the option up to the help column, or, when the option has gone out already and the line
    // was cleared, makes the whole margin.
    line.resize(kHelpColumn, ' ');
    size_t at = 0;
    bool first = true;
    while (at < help.size()) {
        size_t room = kWidth - kHelpColumn, end = help.size();
        if (end - at > room) {
            // The search may start at the character just behind the room, so a line that fills all
            // 54 columns is still broken at the blank after it.
            end = help.rfind(' ', at + room);
            // A blank at or before `at` belongs to text already written. Breaking there would make
            // no headway and the loop would not end, so a word longer than the room is cut in the
            // middle instead.
            if (end == std::string::npos || end <= at) end = at + room;
        }
        // The first round keeps the line that may hold the option; later ones begin with an empty
        // margin.
        if (!first) line.assign(kHelpColumn, ' ');
        line += help.substr(at, end - at);
        out += line + "\n";
        first = false;
        // Moves on past the blanks at the break, so that the next line starts with a word at the
        // help column.
        at = end;
        while (at < help.size() && help[at] == ' ') ++at;
    }
    // With an empty help text the loop did not run, and the option's line still has to be written.
    if (first) out += line + "\n";
}

// The names of the UF2 families, a blank between two.
std::string uf2_family_names() {
    std::string names;
    for (const Uf2Family& f : uf2_families()) {
        if (!names.empty()) names += ' ';
        names += f.name;
    }
    return names;
}

// Words wrapped within the width, each line after `indent`.
void paragraph(std::string& out, const std::string& text, size_t indent = 0) {
    std::string line(indent, ' ');
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // A line longer than its indent already holds a word. Without that test a word wider than
        // the line would first send out an empty line; as it is, such a word stands alone and
        // uncut. The 1 counts the blank before the word, so a line of exactly 80 columns is
        // allowed.
        if (line.size() > indent && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        line += (line.size() > indent ? " " : "") + word;
        // After the last word this is one past the end of the text, which ends the loop; substr is
        // not called with it.
        at = end + 1;
    }
    if (line.size() > indent) out += line + "\n";
}

}  // namespace

// Builds the whole --help text from the tables of options, formats, checksum algorithms and UF2
// families, so a new row in one of them shows up here without a change. The program's name is a
// parameter because the driver passes the one it was started by.
std::string help_text(const std::string& program) {
    std::string out = "Usage: " + program + " [OPTION]... INPUT [OUTPUT]\n";
    paragraph(out,
              "Convert a memory image (ROM, flash, EEPROM) from one format to another; merge several, keep or "
              "drop ranges, fill gaps, place checksums, swap bytes, split and join ROM lanes; compare two "
              "images, split one into parts, patch one in place, or tell what files hold. A format is chosen by "
              "the file's extension unless -i or -t names it. Options begin with - or / and take their value in "
              "the same argument (-s8000, --crop=0-7FFF); addresses, offsets and sizes are hexadecimal, counts "
              "decimal, a RANGE is FIRST-LAST or FIRST+SIZE.");
    // The order here is the order of the chapters. A new OptionGroup has to be added to this list
    // as well, or its options are missing from the help.
    const OptionGroup groups[] = {OptionGroup::convert, OptionGroup::merge,   OptionGroup::steps,
                                  OptionGroup::records, OptionGroup::bootloaders, OptionGroup::compare,
                                  OptionGroup::explode, OptionGroup::patch,   OptionGroup::info,
                                  OptionGroup::general};
    for (const OptionGroup group : groups) {
        out += std::string("\n") + group_title(group) + ":\n";
        for (const ShortOption& option : short_options())
            if (option.group == group) column(out, option.syntax, option.help);
        for (const LongOption& option : long_options())
            if (option.group == group) column(out, option_syntax(option), option.help);
        // These two have no row in the tables, because read_arguments deals with them before
        // options are looked up.
        if (group == OptionGroup::general) {
            column(out, "@FILE", "read further arguments from FILE, one a line (# begins a comment, quotes keep "
                                 "blanks)");
            column(out, "--", "the arguments after it are file names, never options");
        }
    }
    out += "\nFormats (letter for -i and -t, name, extensions; in: read, out: written):\n";
    for (const Format& f : formats()) {
        std::string extensions;
        for (const char* e : f.extensions) extensions += std::string(extensions.empty() ? "" : " ") + "." + e;
        // A format without an extension can be reached by its letter alone, so the help shows the
        // letter with both options. f.code is a char, so adding it to the string appends the
        // letter itself.
        if (extensions.empty()) extensions = std::string("none: -i") + f.code + ", -t" + f.code;
        // The tests go from the most to the least specific: the raw binary case is reached when
        // the format has no writer of its own, and the last branch is left for formats that cannot
        // be read.
        const std::string ways = f.read && f.write   ? "in, out"
                                 : f.read && f.written_as_raw ? "in; out as raw binary"
                                 : f.read           ? "in"
                                                    : "out";
        std::string option(1, f.code);
        option += "  ";
        option += f.title;
        column(out, option, extensions + " (" + ways + ")");
    }
    out += "\nChecksum algorithms (--checksum):\n";
    std::string names;
    for (const ChecksumAlgorithmName& a : checksum_algorithm_names()) names += (names.empty() ? "" : ", ") + a.name;
    paragraph(out, names, 2);
    out += "\nUF2 families (--uf2-family):\n";
    paragraph(out, uf2_family_names(), 2);
    out += "\n";
    paragraph(out, "Exit status: 0 done; 1 not done; 2 done, but a message says the data may be incomplete or not "
                   "as expected (a comparison: 0 same, 1 different, 2 trouble). 'man varqo' tells every option, "
                   "format and message.");
    return out;
}

// Builds the shorter text that the driver shows when no input file is named. Its first part is
// fixed, so a new short option has to be added there by hand, while a long option appears by
// itself if its usage section is one of those listed below.
std::string usage_text() {
    // The lines of the short options are the program's own, as ever; the
    // long options follow from the table.
    std::string out =
        "Usage: Varqo.exe [-key1] [-key2] [-keyN] infile [outfile]\n"
        "Input formats:  BIN HEX DMP TTF E2P S19 ELF VMEM TI-TXT\n"
        "Output formats: BIN HEX DMP TTF ASM CPP S19 VMEM TI-TXT\n"
        "Keys:\n"
        " -tX  - output format\n"
        " -iX  - input format (B H S D T E F M I), whatever the extension\n"
        " -fXX - buffer fill value\n"
        " -sXX - ouput file size (hex)\n"
        " -oHH - change loading offset (+/-hex)\n"
        " -rHH - remap out file (hex value) for HEX and S19\n"
        " -oA  - auto offset\n"
        " -bXX - bits (8..16)\n"
        " -eXX - explode file to fixed size parts\n"
        " -Lx  - Dump line lenght\n"
        " -d   - compare 2 files\n"
        " -pXXX   - patch binary file\n";
    struct Section {
        UsageSection section;
        const char* title;  // null: the keys above
        const char* after;  // a line after its options, or null
    };
    // UsageSection::none is left out of this list, which is what keeps its options out of the
    // text. The keys section stands first because it has no title and carries on the fixed lines
    // above.
    const Section sections[] = {
        {UsageSection::keys, nullptr, nullptr},
        {UsageSection::inputs,
         "Several inputs and ranges (addresses as the files hold them, hex; RANGE is FIRST-LAST or FIRST+SIZE):\n",
         nullptr},
        {UsageSection::steps, "Then, in the order given:\n", nullptr},
        {UsageSection::records, "Intel HEX and S-record output:\n", nullptr},
        {UsageSection::words, "Verilog memory files (-iM, -tM, .vmem), read and written:\n",
         " Intel HEX and S-record addresses count words too, where no file of words is read or written;\n"
         " a dump's groups are words (xxd -e, hexdump, md.w)\n"},
        {UsageSection::bootloaders,
         "UF2 (U, .uf2), USB DFU (G, .dfu), Intel MIF (Q, .mif), Xilinx COE (X, .coe), Lattice MEM (L, .mem):\n",
         " MIF, COE and MEM words take --word and --endian; -L sets MIF words per line\n"},
        {UsageSection::other, "Other:\n", nullptr},
    };
    for (const Section& s : sections) {
        if (s.title) out += s.title;
        for (const LongOption& option : long_options()) {
            if (option.usage != s.section) continue;
            std::string syntax = option_syntax(option);
            // Sections with a title line up their dashes at 22 columns. A longer syntax is left as
            // it is and pushes its dash to the right, and the options under the fixed keys are not
            // padded.
            if (s.title && syntax.size() < 22) syntax.resize(22, ' ');
            out += " " + syntax + " - " + option.help + "\n";
        }
        if (s.after) out += s.after;
    }
    // The names --uf2-family takes, in lines of at most 96 columns.
    std::string families = "UF2 families:";
    // Counts the columns of the line being built, not the length of the whole string, so it starts
    // with the title and is set back at each break.
    size_t line = families.size();
    for (const Uf2Family& f : uf2_families()) {
        // The 1 is for the blank before the name, and a line of exactly 96 columns is kept. After
        // a break the line holds one blank, and the name brings its own, so continuation lines are
        // indented by two.
        if (line + 1 + std::strlen(f.name) > 96) {
            families += "\n ";
            line = 1;
        }
        families += std::string(" ") + f.name;
        line += 1 + std::strlen(f.name);
    }
    return out + families + "\n\n";
}

}  // namespace varqo::detail
