/*
 * Runs a format's writer into an output that is either a file or a string in memory. Both ways
 * share one helper, which checks the addresses, writes, and discards the output on the failures it
 * handles. The output is closed only after that succeeds, and the result is true only if the close
 * succeeds too.
 */
#include "pipeline/save.h"

#include <new>

#include "pipeline/layout.h"

namespace varqo::detail {

namespace {

bool write_with(const Image& image, uint64_t from, uint64_t to, const Format& format, const WriteSettings& settings,
                OutputFile& out, Report& report) {
    out.set_cancel(settings.cancel);
    const unsigned unit = settings.word_addresses ? settings.word_size : 1;  // the records' addresses count words
    // Checked before the writer starts, and only for formats with records.
    if (format.has(Capability::records) &&
        !check_remap(image, from, to, settings.remap_base, settings.sparse, report, unit)) {
        out.discard();
        return false;
    }
    try {
        format.write(image, from, to, settings, out);
    } catch (const std::bad_alloc&) {
        out.discard();
        report.out("Memory allocation error!\n");
        return false;
    }
    return true;
}

}  // namespace

bool save_file(const Image& image, uint64_t from, uint64_t to, const Format& format, const WriteSettings& settings,
               const std::string& path, Report& report, const Loaded* source) {
    OutputFile out;
    out.set_threads(settings.threads);
    if (out.open(path.c_str(), format.text)) {
        // The helper has already reported its failure, so the format's own failure message is not
        // added.
        if (!write_with(image, from, to, format, settings, out, report)) return false;
        // Asked after the writing, because the writer reads the image as it goes and a change
        // during that time would be missed by an earlier check.
        if (const InputWatch* changed = source ? source->damaged() : nullptr) {
            out.discard();
            report.err("Cannot read file!\n");
            report.err("%s: the file changed while it was read\n", changed->name.c_str());
            return false;
        }
        if (out.close()) return true;
    }
    // Reached when the open or the close failed.
    report.err("%s", format.write_failure);
    report.err("%s: %s\n", path.c_str(), out.error().empty() ? "cannot be written" : out.error().c_str());
    return false;
}

bool save_bytes(const Image& image, uint64_t from, uint64_t to, const Format& format, const WriteSettings& settings,
                std::string& text, Report& report) {
    OutputFile out;
    out.set_threads(settings.threads);
    if (!out.open_memory(text, format.text)) {
        report.out("Memory allocation error!\n");
        return false;
    }
    // A failed write has already been discarded, so the close is skipped.
    return write_with(image, from, to, format, settings, out, report) && out.close();
}

}  // namespace varqo::detail
