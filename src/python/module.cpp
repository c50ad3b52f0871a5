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

// A report's last error without the program's own prefix.
std::string reason(const varqo::Report& report, const char* otherwise) {
    std::string text = report.last_error();
    if (text.rfind("varqo: ", 0) == 0) text.erase(0, 7);
    return text.empty() ? otherwise : text;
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

bool is_record_format(varqo::FormatCode letter) { return letter == 'H' || letter == 'S'; }

std::string checksum_bytes(varqo::Image& image, const std::string& algorithm, uint64_t first, uint64_t last,
                           uint8_t fill, std::optional<uint32_t> address, varqo::ByteOrder order) {
    check_range(first, last);
    std::vector<uint8_t> value;
    std::string error;
    if (!varqo::checksum_image(image, algorithm, static_cast<uint32_t>(first), static_cast<uint32_t>(last), fill,
                               value, error, address, order))
        fail(error);
    return std::string(value.begin(), value.end());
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
    m.doc() = R"(Memory images of ROM, flash and EEPROM, read and written in the formats that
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

Formats are named by a letter or a name: "bin", "hex" (or "ihex"), "srec"
(or "s19"), "dmp", "ttf", "e2p", "elf" to read; "bin", "hex", "srec",
"dmp", "ttf", "csv", "asm", "cpp" to write. formats() lists them.)";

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
                d["extensions"] = f.extensions;
                d["readable"] = f.readable;
                d["writable"] = f.writable;
                out.append(d);
            }
            return out;
        },
        "The formats, each a dict of its letter, name, extensions and whether it is readable and writable.");

    py::class_<varqo::Image> image(m, "Image", R"(The data bytes of a memory image, at their addresses (0 to 0xFFFFFFFF).

Addresses without data are gaps: they hold nothing, and an output that needs
their bytes gives them a fill byte. Ranges are inclusive: (first, last).)");

    image.def(py::init<>(), "An empty image.")
        .def("ranges",
             [](const varqo::Image& self) {
                 std::vector<std::pair<uint32_t, uint32_t>> out;
                 for (const varqo::Range& r : self.ranges()) out.emplace_back(r.first, r.last);
                 return out;
             },
             "The data as a list of (first, last) address pairs, both inclusive, in address order.")
        .def("__len__", [](const varqo::Image& self) { return self.size(); }, "The number of data bytes held.")
        .def("__bool__", [](const varqo::Image& self) { return !self.empty(); })
        .def("__getitem__",
             [](const varqo::Image& self, uint64_t address) {
                 const auto byte = address <= 0xFFFFFFFF ? self.at(static_cast<uint32_t>(address)) : std::nullopt;
                 if (!byte) throw py::key_error("no data at " + std::to_string(address));
                 return *byte;
             },
             "The byte at an address; KeyError where there are no data.")
        .def("__setitem__",
             [](varqo::Image& self, uint64_t address, unsigned value) {
                 if (value > 0xFF) throw py::value_error("a byte is 0 to 255");
                 const uint8_t byte = static_cast<uint8_t>(value);
                 self.write(address_of(address, "the address"), &byte, 1);
             },
             "Sets the byte at an address.")
        .def("__contains__",
             [](const varqo::Image& self, uint64_t address) {
                 return address <= 0xFFFFFFFF && self.at(static_cast<uint32_t>(address)).has_value();
             },
             "True where the image holds a data byte.")
        .def("__repr__",
             [](const varqo::Image& self) {
                 char text[96];
                 std::snprintf(text, sizeof text, "<varqo.Image of %llu bytes in %zu ranges>",
                               static_cast<unsigned long long>(self.size()), self.ranges().size());
                 return std::string(text);
             })
        .def(
            "write",
            [](varqo::Image& self, uint64_t address, const py::object& data) {
                const std::string bytes = data_of(data);
                address_of(address, "the address");
                if (address + bytes.size() > varqo::kAddressSpace)
                    fail("the data would pass the top of the address space");
                self.write(address, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            },
            py::arg("address"), py::arg("data"), "Puts bytes at an address, over any that are there.")
        .def(
            "tobytes",
            [](const varqo::Image& self, std::optional<uint64_t> first, std::optional<uint64_t> last, unsigned fill) {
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
            "entry", [](const varqo::Image& self) { return self.entry; },
            [](varqo::Image& self, std::optional<uint64_t> entry) {
                self.entry = entry ? std::optional<uint32_t>(address_of(*entry, "the entry point")) : std::nullopt;
                self.entry_is_segment = false;
            },
            "The entry point (start address) the input gave, or None. For an Intel HEX start\n"
            "segment address it holds CS in its upper and IP in its lower 16 bits.")
        .def(
            "merge",
            [](varqo::Image& self, const varqo::Image& other, int64_t offset, const std::string& overlap) {
                std::string error;
                if (!varqo::merge_images(self, other, offset, overlap, error)) fail(error);
            },
            py::arg("other"), py::arg("offset") = 0, py::arg("overlap") = "error",
            "Joins the data of `other`, each byte at its address plus `offset`. Where both hold\n"
            "different bytes, overlap decides: \"error\" raises varqo.Error naming the runs and\n"
            "changes nothing, \"first\" keeps this image's bytes, \"last\" takes the other's. An\n"
            "offset that would move data below 0 or past 0xFFFFFFFF raises varqo.Error.")
        .def(
            "crop",
            [](varqo::Image& self, uint64_t first, uint64_t last) {
                check_range(first, last);
                self.keep(first, last + 1);
            },
            py::arg("first"), py::arg("last"), "Keeps only the data from first to last (inclusive).")
        .def(
            "exclude",
            [](varqo::Image& self, uint64_t first, uint64_t last) {
                check_range(first, last);
                self.erase(first, last + 1);
            },
            py::arg("first"), py::arg("last"), "Drops the data from first to last (inclusive).")
        .def(
            "fill",
            [](varqo::Image& self, uint64_t first, uint64_t last, unsigned value) {
                check_range(first, last);
                if (value > 0xFF) throw py::value_error("value is a byte, 0 to 255");
                self.fill(first, last + 1, static_cast<uint8_t>(value));
            },
            py::arg("first"), py::arg("last"), py::arg("value") = 0xFF,
            "Every gap from first to last (inclusive) becomes data of `value`.")
        .def(
            "checksum",
            [](const varqo::Image& self, const std::string& algorithm, uint64_t first, uint64_t last, unsigned fill) {
                varqo::Image copy = self;
                return int_of_little_endian(
                    checksum_bytes(copy, algorithm, first, last, static_cast<uint8_t>(fill), std::nullopt,
                                   varqo::ByteOrder::little));
            },
            py::arg("algorithm"), py::arg("first"), py::arg("last"), py::arg("fill") = 0xFF,
            "The checksum or CRC of the bytes from first to last (inclusive), a gap counting as\n"
            "`fill`, as an int. The algorithms are those of varqo --checksum: crc-32 (zlib's),\n"
            "crc-32c, crc-16/xmodem, stm32, crc:WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT, sum8,\n"
            "adler-32, sha-256, ...")
        .def(
            "put_checksum",
            [](varqo::Image& self, const std::string& algorithm, uint64_t first, uint64_t last, uint64_t address,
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
            [](const varqo::Image& self, const std::string& path, std::optional<std::string> format, bool sparse,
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
            [](const varqo::Image& self, const std::string& format, bool sparse, std::optional<unsigned> record_size,
               bool entry, unsigned fill) {
                varqo::Report report;
                const varqo::FormatCode letter = letter_of(format);
                const varqo::WriteSettings s =
                    write_settings(sparse && is_record_format(letter), record_size, entry, static_cast<uint8_t>(fill), self);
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
            return image;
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
            return image;
        },
        py::arg("data"), py::arg("format"),
        "Reads bytes (or a str) in `format` into an Image. A fault raises varqo.Error.");
}
