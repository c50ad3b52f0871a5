// A picture of where the data lie (--map): each input's runs of data as
// bars in a lane of its own and the image they make below, on one address
// axis whose far-apart regions are drawn side by side with a break between
// them, so that a few bytes of option bytes or UICR stay visible beside a
// megabyte of flash. Different bytes, checksums and the fields of steps are
// marked. As an SVG picture, or an HTML page that holds it with the table
// of the ranges beside it; both stand alone (no fonts, scripts or other
// files are fetched) and their text is text, to select and search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varqo/image.h"
#include "varqo/report.h"

namespace varqo::detail {

// One row of bars: a file's data, or the image that the job makes.
struct MapLane {
    std::string name;
    std::vector<Range> runs;  // sorted, disjoint
};

enum class MapMarkKind {
    conflict,     // different bytes where inputs meet
    checksum,     // the range a checksum sums, and where its value goes
    field,        // bytes a step writes (a value put at an address)
    differ,       // compared bytes that differ
    only_first,   // data only the first compared file holds
    only_second,  // data only the second holds
};

struct MapMark {
    MapMarkKind kind;
    Range range;
    std::string label;                // "crc-32", "16 differ: app.hex and bl.hex"
    std::optional<uint32_t> address;  // a checksum's: where its value is stored
    int lane = -1;                    // the input lane it is drawn on; -1: the result's
};

struct MemoryMap {
    std::string title;  // what the picture shows: "merge of 4 files"
    std::vector<MapLane> inputs;
    std::optional<MapLane> result;  // the image made of the inputs, drawn below them
    std::vector<MapMark> marks;
};

// The runs of an image, for a lane.
std::vector<Range> runs_of(const Image& image);

std::string map_svg(const MemoryMap& map);
std::string map_html(const MemoryMap& map);

// True when the name asks for a picture that can be written: a .svg or
// .html (.htm) file, in any letter case.
bool is_map_name(const std::string& path);

// Writes the map, SVG or HTML by the name's extension, as every output is
// written (complete, or not at all). False after the reason is said.
bool save_map(const MemoryMap& map, const std::string& path, Report& report);

}  // namespace varqo::detail
