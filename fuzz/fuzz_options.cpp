// The option parser: the input is a command line, arguments split at NUL.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "pipeline/image_steps.h"

using namespace varqo;
using namespace varqo::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"varqo"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    // The arguments as the program reads them: "--" ends the options; a
    // response file is not read here (it would name any file).
    Arguments arguments;
    bool names_only = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (!names_only && args[i] == "--") {
            names_only = true;
            continue;
        }
        arguments.words.push_back(args[i]);
        arguments.names.push_back(names_only);
    }
    Job job;
    Report report;
    if (parse_command_line(arguments, job, report)) {
        // Whatever was accepted fits its field and its range.
        if (job.input.size() > kPathChars || job.output.size() > kPathChars || job.patch_script.size() > kPathChars ||
            job.write.line_length == 0 || job.read.bits < 1 || job.read.bits > 16 ||
            (job.size && *job.size > 0xFFFFFFFF) || job.offset > 0xFFFFFFFFll || job.offset < -0xFFFFFFFFll)
            __builtin_trap();
        // The steps accepted apply to an image at the edges of the address
        // space, or refuse with a reason: never a crash. (Not those that
        // read a file or would fill gigabytes: a fuzzer has neither.)
        std::vector<ImageStep> steps;
        for (const ImageStep& step : job.assembly.steps) {
            if (const auto* put = std::get_if<PutStep>(&step); put && put->value.kind == PutValue::Kind::file) continue;
            if (const auto* align = std::get_if<AlignStep>(&step); align && align->alignment > 0x10000) continue;
            if (const auto* c = std::get_if<ChecksumStep>(&step);
                c && !job.assembly.fill_byte.is_byte() && c->range.size() > (1u << 20))
                continue;
            steps.push_back(step);
        }
        Loaded loaded;
        const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        if (!loaded.image.write(0, bytes, 5) || !loaded.image.write(0x08000003, bytes, 16) ||
            !loaded.image.write(0xFFFFFFF3, bytes, 13))
            return 0;
        Report said;
        const StepSettings settings{job.assembly.fill_byte, job.assembly.overlap, "the image"};
        if (!apply_steps(steps, settings, loaded, said) && said.last_error().empty()) __builtin_trap();
        for (size_t i = 1; i < loaded.image.segment_count(); ++i)
            if (loaded.image.segment(i - 1).end() > loaded.image.segment(i).address) __builtin_trap();
    } else if (report.last_error().empty() && report.text(Channel::output).find('!') == std::string::npos) {
        // A refusal always says why.
        __builtin_trap();
    }
    return 0;
}
