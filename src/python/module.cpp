// The Python module: Varqo's images, readers and writers for the scripts
// that firmware builds are made of, over the same library as the command
// line, so that a file read or written here has the same bytes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "varqo/checksum.h"
#include "varqo/image.h"
#include "varqo/library.h"
#include "varqo/report.h"

namespace py = pybind11;

namespace {

// An image as Python holds it: with the name of the file it was read from,
// which merge messages name.
struct PyImage : varqo::Image {
    PyImage() = default;
    PyImage(varqo::Image image, std::string from) : varqo::Image(std::move(image)), name(std::move(from)) {}
    std::string name;
};

// Raised for every fault; its message is the command line's.
PyObject* error_type = nullptr;

[[noreturn]] void fail(const std::string& message) {
    PyErr_SetString(error_type, message.c_str());
    throw py::error_already_set();
}

varqo::FormatCode letter_of(const std::string& name) {
    const varqo::FormatCode letter = varqo::format_letter(name);
    if (!letter) fail("'" + name + "' names no format");
    return letter;
}

// Why a call failed: the report's last error (the library's lines carry no
// program name).
std::string reason(const varqo::Report& report, const char* otherwise) {
    const std::string& text = report.last_error();
    return text.empty() ? otherwise : text;
}

// Every line the report said on standard error, one a line.
std::string all_errors(const varqo::Report& report) {
    std::string text = report.text(varqo::Channel::errors);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

uint32_t address_of(uint64_t address, const char* what) {
    if (address > 0xFFFFFFFF) fail(std::string(what) + " lies beyond the 32-bit address space");
    return static_cast<uint32_t>(address);
}

void check_range(uint64_t first, uint64_t last) {
    address_of(first, "first");
    address_of(last, "last");
    if (last < first) fail("the range ends before it begins");
}

std::string data_of(const py::object& data) {
    if (py::isinstance<py::str>(data)) return data.cast<std::string>();
    if (py::isinstance<py::bytes>(data) || py::isinstance<py::bytearray>(data) || py::isinstance<py::memoryview>(data))
        return std::string(py::bytes(data));
    throw py::type_error("data must be bytes, bytearray, memoryview or str");
}

varqo::WriteSettings write_settings(bool sparse, std::optional<unsigned> record_size, bool entry, uint8_t fill,
                                    const varqo::Image& image) {
    varqo::WriteSettings s;
    s.sparse = sparse;
    s.fill = fill;
    if (record_size) {
        if (*record_size < 1 || *record_size > 255) fail("record_size is 1 to 255");
        s.record_size = *record_size;
    }
    if (entry && image.entry) {
        s.entry = image.entry;
        s.entry_is_segment = image.entry_is_segment;
    }
    return s;
}

std::string checksum_bytes(varqo::Image& image, const std::string& algorithm, uint64_t first, uint64_t last,
                           uint8_t fill, std::optional<uint32_t> address, varqo::ByteOrder order) {
    check_range(first, last);
    varqo::Report report;
    varqo::ChecksumAlgorithm parsed;
    if (!varqo::find_checksum_algorithm(algorithm, parsed, report)) fail(reason(report, "unknown algorithm"));
    std::vector<uint8_t> value;
    const varqo::Range range{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
    if (!varqo::checksum_image(image, parsed, range, fill, value, report, address, order))
        fail(reason(report, "cannot be computed"));
    return std::string(value.begin(), value.end());
}

varqo::OverlapRule rule_of(const std::string& overlap) {
    if (overlap == "error") return varqo::OverlapRule::error;
    if (overlap == "first") return varqo::OverlapRule::first;
    if (overlap == "last") return varqo::OverlapRule::last;
    fail("'" + overlap + "' is not an overlap rule (error, first or last)");
}

// The inputs merged as the command line merges its files; the error rule
// raises varqo.Error with the lines the command line prints.
PyImage merged(std::vector<varqo::MergeInput> inputs, const std::string& overlap) {
    const varqo::OverlapRule rule = rule_of(overlap);
    varqo::Report report;
    varqo::MergeResult result;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = varqo::merge_images(std::move(inputs), rule, result, report);
    }
    if (!ok) fail(all_errors(report));
    return PyImage(std::move(result.image), "");
}

// The text of the module's help, from the table of formats and the names
// of the algorithms: items separated by ", ", in lines of 78 columns.
std::string wrapped(const std::string& head, const std::vector<std::string>& items) {
    std::string text, line = head;
    for (size_t k = 0; k < items.size(); ++k) {
        const std::string item = items[k] + (k + 1 < items.size() ? "," : ".");
        if (line.size() + 1 + item.size() > 78) {
            text += line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += item;
    }
    return text + line + "\n";
}

std::string formats_text(bool readable) {
    std::vector<std::string> names;
    for (const varqo::FormatInfo& f : varqo::list_formats())
        if (readable ? f.readable : f.writable) names.push_back('"' + f.name + '"');
    return wrapped(readable ? "To read:" : "To write:", names);
}

std::string algorithms_text() {
    std::vector<std::string> names;
    for (const varqo::ChecksumAlgorithmName& a : varqo::checksum_algorithm_names()) names.push_back(a.name);
    return wrapped("", names);
}

py::int_ int_of_little_endian(const std::string& bytes) {
    return py::int_(py::type::of(py::int_(0)).attr("from_bytes")(py::bytes(bytes), "little"));
}

varqo::ByteOrder order_of(const std::string& byteorder) {
    if (byteorder == "little") return varqo::ByteOrder::little;
    if (byteorder == "big") return varqo::ByteOrder::big;
    fail("byteorder is 'little' or 'big', not '" + byteorder + "'");
}

}  // namespace

PYBIND11_MODULE(varqo, m) {
    static const std::string doc = std::string(R"(Memory images of ROM, flash and EEPROM, read and written in the formats that
device programmers and toolchains use.

An Image holds the data bytes that files gave, at their addresses anywhere in
the 32-bit address space, apart from the gaps between them. load() and
parse() read a file or bytes in any format Varqo reads; Image.save() and
Image.dumps() write with the same writers, and the same bytes, as the varqo
command line. Faults raise varqo.Error with the command line's message.

    import varqo
    image = varqo.load("bootloader.hex")
    image.merge(varqo.load("app.bin"), offset=0x08004000)
    image.save("all.hex")

Formats are named by a letter, a name or an extension (formats() lists
them).
)") + formats_text(true) + formats_text(false) + "\nChecksum algorithms, as varqo --checksum takes them:\n" +
                                  algorithms_text() + "\nVersion " + VARQO_VERSION + ".";
    m.doc() = doc.c_str();
    m.attr("__version__") = VARQO_VERSION;

    static py::exception<std::exception> error(m, "Error");
    error.doc() = "A file that cannot be read or written, a fault in its contents, or a conflict.";
    error_type = error.ptr();

    m.def(
        "formats",
        []() {
            py::list out;
            for (const varqo::FormatInfo& f : varqo::list_formats()) {
                py::dict d;
                d["letter"] = std::string(1, f.letter);
                d["name"] = f.name;
                d["title"] = f.title;
                d["extensions"] = f.extensions;
                d["readable"] = f.readable;
                d["writable"] = f.writable;
                out.append(d);
            }
            return out;
        },
        "The formats, each a dict of its letter, name, extensions and whether it is readable and writable.");

    py::class_<PyImage> image(m, "Image", R"(The data bytes of a memory image, at their addresses (0 to 0xFFFFFFFF).

Addresses without data are gaps: they hold nothing, and an output that needs
their bytes gives them a fill byte. Ranges are inclusive: (first, last).)");

    image.def(py::init<>(), "An empty image.")
        .def_readwrite("name", &PyImage::name,
                       "The file the image was read from (\"\" for one made here): merge messages name it.")
        .def("ranges",
             [](const PyImage& self) {
                 std::vector<std::pair<uint32_t, uint32_t>> out;
                 for (const varqo::Range& r : self.ranges()) out.emplace_back(r.first, r.last);
                 return out;
             },
             "The data as a list of (first, last) address pairs, both inclusive, in address order.")
        .def("__len__", [](const PyImage& self) { return self.size(); }, "The number of data bytes held.")
        .def("__bool__", [](const PyImage& self) { return !self.empty(); })
        .def("__getitem__",
             [](const PyImage& self, uint64_t address) {
                 const auto byte = address <= 0xFFFFFFFF ? self.at(static_cast<uint32_t>(address)) : std::nullopt;
                 if (!byte) throw py::key_error("no data at " + std::to_string(address));
                 return *byte;
             },
             "The byte at an address; KeyError where there are no data.")
        .def("__setitem__",
             [](PyImage& self, uint64_t address, unsigned value) {
                 if (value > 0xFF) throw py::value_error("a byte is 0 to 255");
                 const uint8_t byte = static_cast<uint8_t>(value);
                 self.write(address_of(address, "the address"), &byte, 1);
             },
             "Sets the byte at an address.")
        .def("__contains__",
             [](const PyImage& self, uint64_t address) {
                 return address <= 0xFFFFFFFF && self.at(static_cast<uint32_t>(address)).has_value();
             },
             "True where the image holds a data byte.")
        .def("__repr__",
             [](const PyImage& self) {
                 char text[96];
                 std::snprintf(text, sizeof text, "<varqo.Image of %llu bytes in %zu ranges>",
                               static_cast<unsigned long long>(self.size()), self.ranges().size());
                 return std::string(text);
             })
        .def(
            "write",
            [](PyImage& self, uint64_t address, const py::object& data) {
                const std::string bytes = data_of(data);
                address_of(address, "the address");
                if (address + bytes.size() > varqo::kAddressSpace)
                    fail("the data would pass the top of the address space");
                self.write(address, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            },
            py::arg("address"), py::arg("data"), "Puts bytes at an address, over any that are there.")
        .def(
            "tobytes",
            [](const PyImage& self, std::optional<uint64_t> first, std::optional<uint64_t> last, unsigned fill) {
                if (fill > 0xFF) throw py::value_error("fill is a byte, 0 to 255");
                if (self.empty() && (!first || !last)) return py::bytes();
                const uint64_t a = first.value_or(self.lowest()), b = last.value_or(self.highest());
                check_range(a, b);
                std::string out(static_cast<size_t>(b - a + 1), '\0');
                self.copy(a, out.size(), reinterpret_cast<uint8_t*>(out.data()), static_cast<uint8_t>(fill));
                return py::bytes(out);
            },
            py::arg("first") = py::none(), py::arg("last") = py::none(), py::arg("fill") = 0xFF,
            "The bytes from first to last (both inclusive; by default the lowest and the highest\n"
            "address that hold data), with `fill` in the gaps.")
        .def_property(
            "entry", [](const PyImage& self) { return self.entry; },
            [](PyImage& self, std::optional<uint64_t> entry) {
                self.entry = entry ? std::optional<uint32_t>(address_of(*entry, "the entry point")) : std::nullopt;
                self.entry_is_segment = false;
            },
            "The entry point (start address) the input gave, or None. For an Intel HEX start\n"
            "segment address it holds CS in its upper and IP in its lower 16 bits.")
        .def(
            "merge",
            [](PyImage& self, const PyImage& other, int64_t offset, const std::string& overlap) {
                std::vector<varqo::MergeInput> inputs;
                inputs.push_back({self.name.empty() ? "image" : self.name, self, 0});
                inputs.push_back({other.name.empty() ? "other" : other.name, other, offset});
                PyImage joined = merged(std::move(inputs), overlap);
                static_cast<varqo::Image&>(self) = std::move(joined);
            },
            py::arg("other"), py::arg("offset") = 0, py::arg("overlap") = "error",
            "Joins the data of `other`, each byte at its address plus `offset`, as varqo --merge\n"
            "does. Where both hold different bytes, overlap decides: \"error\" raises varqo.Error\n"
            "naming the runs and the files (by their names) and changes nothing, \"first\" keeps\n"
            "this image's bytes, \"last\" takes the other's. The entry point is this image's, or\n"
            "the other's when this one has none. An offset that would move data below 0 or past\n"
            "0xFFFFFFFF raises varqo.Error.")
        .def(
            "crop",
            [](PyImage& self, uint64_t first, uint64_t last) {
                check_range(first, last);
                self.keep(first, last + 1);
            },
            py::arg("first"), py::arg("last"), "Keeps only the data from first to last (inclusive).")
        .def(
            "exclude",
            [](PyImage& self, uint64_t first, uint64_t last) {
                check_range(first, last);
                self.erase(first, last + 1);
            },
            py::arg("first"), py::arg("last"), "Drops the data from first to last (inclusive).")
        .def(
            "fill",
            [](PyImage& self, uint64_t first, uint64_t last, unsigned value) {
                check_range(first, last);
                if (value > 0xFF) throw py::value_error("value is a byte, 0 to 255");
                self.fill(first, last + 1, static_cast<uint8_t>(value));
            },
            py::arg("first"), py::arg("last"), py::arg("value") = 0xFF,
            "Every gap from first to last (inclusive) becomes data of `value`.")
        .def(
            "checksum",
            [](const PyImage& self, const std::string& algorithm, uint64_t first, uint64_t last, unsigned fill) {
                varqo::Image copy = self;
                return int_of_little_endian(
                    checksum_bytes(copy, algorithm, first, last, static_cast<uint8_t>(fill), std::nullopt,
                                   varqo::ByteOrder::little));
            },
            py::arg("algorithm"), py::arg("first"), py::arg("last"), py::arg("fill") = 0xFF,
            "The checksum or CRC of the bytes from first to last (inclusive), a gap counting as\n"
            "`fill`, as an int. The algorithms are those of varqo --checksum, which the module's\n"
            "help lists: crc-32 (zlib's), crc-32c, crc-16/xmodem, stm32, sum8, sha-256, ...")
        .def(
            "put_checksum",
            [](PyImage& self, const std::string& algorithm, uint64_t first, uint64_t last, uint64_t address,
               const std::string& byteorder, unsigned fill) {
                return int_of_little_endian(checksum_bytes(self, algorithm, first, last, static_cast<uint8_t>(fill),
                                                           address_of(address, "the address"), order_of(byteorder)));
            },
            py::arg("algorithm"), py::arg("first"), py::arg("last"), py::arg("address"),
            py::arg("byteorder") = "little", py::arg("fill") = 0xFF,
            "Computes the checksum of first to last and stores it at `address` in `byteorder`\n"
            "(\"little\" or \"big\"); its own bytes, where they lie in the range, are left out.\n"
            "Returns the value.")
        .def(
            "save",
            [](const PyImage& self, const std::string& path, std::optional<std::string> format, bool sparse,
               std::optional<unsigned> record_size, bool entry, unsigned fill) {
                const varqo::FormatCode letter = format ? letter_of(*format) : 0;
                varqo::Report report;
                const varqo::WriteSettings s =
                    write_settings(sparse, record_size, entry, static_cast<uint8_t>(fill), self);
                bool written;
                {
                    py::gil_scoped_release unlocked;
                    written = varqo::write_image_file(self, path, letter, report, s);
                }
                if (!written) fail(reason(report, "cannot be written"));
            },
            py::arg("path"), py::arg("format") = py::none(), py::arg("sparse") = true,
            py::arg("record_size") = py::none(), py::arg("entry") = false, py::arg("fill") = 0,
            "Writes the image to a file, in `format` or by the file's extension. Intel HEX and\n"
            "S-record output hold records for the data alone when sparse (else every byte from\n"
            "address 0, as the command line writes), `record_size` data bytes each (16 by\n"
            "default), and the entry point when `entry`. Other formats are written from address\n"
            "0 to the last data byte, `fill` in the gaps. The file takes the place of one that\n"
            "is there only once it is complete.")
        .def(
            "dumps",
            [](const PyImage& self, const std::string& format, bool sparse, std::optional<unsigned> record_size,
               bool entry, unsigned fill) {
                varqo::Report report;
                const varqo::FormatCode letter = letter_of(format);
                const varqo::WriteSettings s =
                    write_settings(sparse, record_size, entry, static_cast<uint8_t>(fill), self);
                std::string out;
                bool written;
                {
                    py::gil_scoped_release unlocked;
                    written = varqo::write_image_bytes(self, letter, out, report, s);
                }
                if (!written) fail(reason(report, "cannot be written"));
                return py::bytes(out);
            },
            py::arg("format"), py::arg("sparse") = true, py::arg("record_size") = py::none(),
            py::arg("entry") = false, py::arg("fill") = 0,
            "The image as save() writes it, as bytes.");

    m.def(
        "load",
        [](const std::string& path, std::optional<std::string> format) {
            const varqo::FormatCode letter = format ? letter_of(*format) : 0;
            varqo::Report report;
            varqo::Image image;
            bool read;
            {
                py::gil_scoped_release unlocked;
                read = varqo::read_image_file(path, letter, image, report);
            }
            if (!read) fail(reason(report, "cannot be read"));
            return PyImage(std::move(image), path);
        },
        py::arg("path"), py::arg("format") = py::none(),
        "Reads a file into an Image, in `format` or by its extension (raw binary when it\n"
        "names none). A fault raises varqo.Error with the line it is on.");
    m.def(
        "parse",
        [](const py::object& data, const std::string& format) {
            const std::string bytes = data_of(data);
            const varqo::FormatCode letter = letter_of(format);
            varqo::Report report;
            varqo::Image image;
            bool read;
            {
                py::gil_scoped_release unlocked;
                read = varqo::read_image_bytes(bytes.data(), bytes.size(), letter, image, report);
            }
            if (!read) fail(reason(report, "cannot be read"));
            return PyImage(std::move(image), "");
        },
        py::arg("data"), py::arg("format"),
        "Reads bytes (or a str) in `format` into an Image. A fault raises varqo.Error.");
    m.def(
        "merge",
        [](const py::args& args, const std::string& overlap) {
            std::vector<varqo::MergeInput> inputs;
            for (const py::handle item : args) {
                int64_t offset = 0;
                py::object image = py::reinterpret_borrow<py::object>(item);
                if (py::isinstance<py::tuple>(item)) {
                    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                    if (pair.size() != 2) throw py::type_error("an input is an Image or a pair (Image, offset)");
                    image = pair[0];
                    offset = pair[1].cast<int64_t>();
                }
                const PyImage& input = image.cast<const PyImage&>();
                const std::string name =
                    input.name.empty() ? "input " + std::to_string(inputs.size() + 1) : input.name;
                inputs.push_back({name, input, offset});
            }
            return merged(std::move(inputs), overlap);
        },
        py::kw_only(), py::arg("overlap") = "error",
        "Merges images as varqo --merge does its files: merge(a, (b, 0x08004000), c,\n"
        "overlap=\"error\"), each an Image or a pair (Image, offset), in order. Returns the new\n"
        "Image. Where inputs hold different bytes, overlap decides as in Image.merge; under\n"
        "\"error\" varqo.Error names each run and the files (by their names) that give it, as\n"
        "the command line does. An offset that would move data below 0 or past 0xFFFFFFFF\n"
        "raises varqo.Error. The entry point is the first that an input gives.");
}
