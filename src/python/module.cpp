// The native part of the Python package varqo (varqo._varqo): Varqo's
// images, readers and writers for the scripts that firmware builds are made
// of, over the same library as the command line, so that a file read or
// written here has the same bytes. The package (src/python/varqo/) gives it
// its Python face: the error classes, the intelhex facade, the type stubs.
//
// Every long call runs without the GIL over data it owns (a copy of an
// image shares its bytes, so a snapshot costs little): other threads run
// meanwhile, and one that changes the image changes its own copy. From the
// main thread, a long read or write runs on a thread of its own while the
// main thread watches for signals, so that Ctrl-C stops it (the library's
// cancel flag) and raises KeyboardInterrupt with nothing written.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "varqo/checksum.h"
#include "varqo/image.h"
#include "varqo/library.h"
#include "varqo/report.h"

namespace py = pybind11;

namespace {

using varqo::Range;

// A change of an image that found no memory: MemoryError, as pybind11 has
// std::bad_alloc.
void or_throw(bool done) {
    if (!done) throw std::bad_alloc();
}

// A vector of its own, so that same_data can compare the lists whole and repr_of can index them.
std::vector<Range> ranges_of(const varqo::Image& image) {
    const varqo::Image::RangeList runs = image.ranges();
    return std::vector<Range>(runs.begin(), runs.end());
}

// One past the highest address, hence 64 bits wide. Slices may end at it:
// image[0xFFFFFFFF:0x100000000] is the topmost byte.
constexpr uint64_t kSpace = varqo::kAddressSpace;
// Work of this many bytes and more, called from the main thread, runs on a
// thread of its own so that Ctrl-C reaches it; smaller work ends before a
// thread would have started.
constexpr uint64_t kLongWork = 1u << 20;
// The default of the fill arguments that stand in for gaps, and what bytes(image) puts there.
constexpr uint8_t kErased = 0xFF;

// An image as Python holds it: with the name of the file it was read from,
// which merge messages name, and what its loads, merges and saves said.
struct PyImage : varqo::Image {
    PyImage() = default;
    // Takes the plain image and a name; `messages` starts empty. Slicing uses this too, passing a
    // PyImage of which the varqo::Image part alone is copied.
    PyImage(varqo::Image image, std::string from) : varqo::Image(std::move(image)), name(std::move(from)) {}
    std::string name;
    std::vector<std::string> messages;
};

// The classes of varqo._errors, kept for the life of the process.
struct Classes {
    // Plain pointers that the module's start fills from released references. They own one
    // reference each and have no destructor, so nothing touches Python objects after the
    // interpreter has shut down.
    PyObject* error = nullptr;
    PyObject* format_error = nullptr;
    PyObject* overlap_error = nullptr;
    PyObject* warning = nullptr;
};
Classes classes;

// --- Raising ----------------------------------------------------------------

[[noreturn]] void raise_instance(PyObject* type, const py::tuple& args, const py::dict& keywords = py::dict()) {
    // Builds the exception by calling its class, so that keywords such as filename, line and runs
    // reach the class's own constructor. If the constructor itself fails, its exception is raised
    // instead.
    PyObject* instance = PyObject_Call(type, args.ptr(), keywords.ptr());
    if (!instance) throw py::error_already_set();
    // The instance's own type is used, not `type`: OSError called with an error number returns a
    // subclass, such as FileNotFoundError for ENOENT. PyErr_SetObject takes its own reference, so
    // ours is dropped next.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance)), instance);
    Py_DECREF(instance);
    throw py::error_already_set();
}

// varqo.Error: a fault that is not a file's or a conflict's.
[[noreturn]] void fail(const std::string& message) { raise_instance(classes.error, py::make_tuple(message)); }

[[noreturn]] void bad_value(const std::string& message) { throw py::value_error(message); }

// The error number whose text the system gives as `text` (the library says
// why a file cannot be opened or written in the system's words).
std::optional<int> error_number_of(const std::string& text) {
    // Built at the first call and kept for the process: it turns the system's words back into
    // numbers by asking os.strerror for the text of each number in errno.errorcode. Where two
    // numbers share a text, the first one listed keeps it.
    static PyObject* table = [] {
        py::dict numbers;
        const py::object strerror = py::module_::import("os").attr("strerror");
        for (const auto item : py::module_::import("errno").attr("errorcode").cast<py::dict>()) {
            const py::object words = strerror(item.first);
            if (!numbers.contains(words)) numbers[words] = item.first;
        }
        return numbers.release().ptr();
    }();
    // Returns a borrowed reference, so there is nothing to release. Words that are not in the
    // table give no number, and the callers then fall back to another exception.
    PyObject* found = PyDict_GetItemString(table, text.c_str());
    if (!found) return std::nullopt;
    return static_cast<int>(PyLong_AsLong(found));
}

// With these three arguments OSError fills errno, strerror and filename, and picks its subclass by
// the number.
[[noreturn]] void raise_os_error(int number, const std::string& reason, const std::string& path) {
    raise_instance(PyExc_OSError, py::make_tuple(number, reason, path));
}

// --- Arguments ----------------------------------------------------------------

// A path: str, bytes or os.PathLike.
std::string path_of(const py::handle& path) {
    // os.fsdecode does the work for the kinds of path taken and raises TypeError for the rest. It
    // is looked up once and kept for the life of the process.
    static PyObject* fsdecode = py::object(py::module_::import("os").attr("fsdecode")).release().ptr();
    const py::object text = py::reinterpret_steal<py::object>(PyObject_CallOneArg(fsdecode, path.ptr()));
    if (!text) throw py::error_already_set();
    std::string out = text.cast<std::string>();
    // The system's calls end a name at its first NUL, so "a.hex\0.bak" would open "a.hex".
    // Python's own open() refuses such names as well.
    if (out.find('\0') != std::string::npos) bad_value("embedded null byte");
    // An empty name raises FileNotFoundError here, since ENOENT selects that subclass.
    if (out.empty()) raise_os_error(ENOENT, "an empty name names no file", out);
    return out;
}

// A whole number from `least` to `most`, else ValueError naming `what`.
long long number_of(const py::handle& value, const char* what, long long least, long long most) {
    // In Python a bool is an int, so True would pass as 1; it is refused first. PyIndex_Check lets
    // in other whole-number types, those with __index__, and keeps floats out.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(what) + " must be an int");
    int overflow = 0;
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    // A number too large for long long sets `overflow` instead of raising, and n is then no use.
    // That is why `overflow` is tested ahead of the range.
    const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow || n < least || n > most) {
        char text[160];
        // snprintf cuts the text at 159 characters, so a number with thousands of digits cannot
        // overrun the buffer.
        std::snprintf(text, sizeof text, "%s: %s is not %lld to %lld", what, py::str(value).cast<std::string>().c_str(),
                      least, most);
        // The bounds of an address get wording of their own, written over the general message.
        if (least == 0 && most == 0xFFFFFFFF)
            std::snprintf(text, sizeof text, "%s: %s lies outside the 32-bit address space (0 to 0xFFFFFFFF)", what,
                          py::str(value).cast<std::string>().c_str());
        bad_value(text);
    }
    return n;
}

// The cast loses nothing: number_of has already held the value to 0 to 0xFFFFFFFF.
uint32_t address_of(const py::handle& value, const char* what) {
    return static_cast<uint32_t>(number_of(value, what, 0, 0xFFFFFFFF));
}

uint8_t byte_of(const py::handle& value, const char* what) {
    return static_cast<uint8_t>(number_of(value, what, 0, 255));
}

// Bytes of any bytes-like object, held while a call reads them (a
// bytearray cannot be resized meanwhile); a str is taken as its UTF-8.
class Bytes {
public:
    // Takes hold of the object's buffer without copying. For a str a new UTF-8 bytes object is
    // made, and owner_ keeps it alive as long as the view; for the rest owner_ is a further
    // reference to the object itself.
    Bytes(const py::handle& data, bool text_too) {
        if (PyUnicode_Check(data.ptr())) {
            if (!text_too) throw py::type_error("data must be bytes-like (bytes, bytearray, memoryview, array), not str");
            owner_ = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(data.ptr()));
            if (!owner_) throw py::error_already_set();
        } else {
            owner_ = py::reinterpret_borrow<py::object>(data);
        }
        // PyBUF_SIMPLE asks for one contiguous run of bytes, so a memoryview with a stride is
        // refused too. Python's own error is cleared and replaced by one that names the type
        // given.
        if (PyObject_GetBuffer(owner_.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error(std::string("data must be bytes-like (bytes, bytearray, memoryview, array)") +
                                 (text_too ? " or str" : "") + ", not " + std::string(py::str(py::type::of(data).attr("__name__"))));
        }
        held_ = true;
    }
    // Releasing the buffer needs the GIL, so an instance must be destroyed by code that holds it.
    // The view goes before owner_, as members are destroyed after this body.
    ~Bytes() {
        if (held_) PyBuffer_Release(&view_);
    }
    // A copy would release the same view a second time.
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    py::object owner_;
    Py_buffer view_{};
    bool held_ = false;
};

varqo::FormatCode letter_of(const std::string& name) {
    // Zero means that the name is not known. load() and save() use the same zero on purpose when
    // no format is given, so here it must be turned into an error.
    const varqo::FormatCode letter = varqo::format_letter(name);
    if (!letter) bad_value("'" + name + "' names no format (varqo.formats() lists them)");
    return letter;
}

varqo::ByteOrder order_of(const std::string& order, const char* what) {
    if (order == "little") return varqo::ByteOrder::little;
    if (order == "big") return varqo::ByteOrder::big;
    // bad_value does not return, which is why no return statement follows it.
    bad_value(std::string(what) + ": '" + order + "' is not a byte order (big or little)");
}

unsigned word_of(const py::handle& value) {
    // Refused in two steps with two messages: 17 fails the range here, 3 passes it and fails the
    // list below.
    const long long n = number_of(value, "word", 1, 16);
    if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16) bad_value("word: " + std::to_string(n) + " is not a word size (1, 2, 4, 8 or 16 bytes)");
    return static_cast<unsigned>(n);
}

varqo::OverlapRule rule_of(const std::string& overlap) {
    if (overlap == "error") return varqo::OverlapRule::error;
    if (overlap == "first") return varqo::OverlapRule::first;
    if (overlap == "last") return varqo::OverlapRule::last;
    bad_value("overlap: '" + overlap + "' is not an overlap rule (error, first or last)");
}

// A seed of Fill.random: any 64-bit number.
uint64_t seed_of(const py::handle& value) {
    // number_of cannot serve here, since it works in long long and seeds from 2**63 on would not
    // fit.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) throw py::type_error("seed must be an int");
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    const unsigned long long seed = PyLong_AsUnsignedLongLong(index.ptr());
    // On failure the conversion returns the largest unsigned value, which is also a valid seed;
    // the pending exception tells the two apart. A negative or too large number raises
    // OverflowError, which is replaced by ValueError.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        bad_value("seed: " + py::str(value).cast<std::string>() + " is not 0 to 2**64 - 1");
    }
    return seed;
}

// What a gap holds where a byte is needed for it: an int is the byte, bytes
// a pattern laid on the addresses, a varqo.Fill itself.
varqo::Fill fill_of(const py::handle& value, const char* what) {
    if (py::isinstance<varqo::Fill>(value)) return value.cast<const varqo::Fill&>();
    // The whole-number test comes before the buffer test, so an object that offers both, as
    // NumPy's integer scalars do, is taken as a byte value and not as a pattern of its raw bytes.
    if (PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr())) return varqo::Fill(byte_of(value, what));
    if (PyUnicode_Check(value.ptr()) || PyObject_CheckBuffer(value.ptr()) == 0)
        throw py::type_error(std::string(what) + " must be an int (a byte), bytes-like (a pattern) or a varqo.Fill, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    const Bytes bytes(value, false);
    // A pattern is indexed by address modulo its length, so a length of zero has no meaning.
    if (bytes.size() == 0) bad_value(std::string(what) + ": a pattern holds at least one byte");
    // The bytes are copied, so the fill does not depend on the Python object after the call.
    return varqo::Fill::pattern(std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size()));
}

// Threads for a read or a write: 0 for as many as the process may run on.
unsigned threads_of(const py::handle& value) { return static_cast<unsigned>(number_of(value, "threads", 0, 64)); }

// Addresses of record files that count words: of 2 or 4 bytes alone.
bool word_addresses_of(bool word_addresses, unsigned word) {
    // Must be given the word size that has been checked already. With word_addresses off, any word
    // size passes through.
    if (word_addresses && word != 2 && word != 4)
        bad_value("word_addresses: the addresses count words of 2 or 4 bytes (word=2 or word=4), not word=" +
                  std::to_string(word));
    return word_addresses;
}

// ELF sections by name: shell globs (".text*").
std::vector<std::string> globs_of(const py::handle& value, const char* what) {
    // A str can be iterated, so ".text" would otherwise be read as five globs of one character
    // each.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
        throw py::type_error(std::string(what) + " must be a list of section names or globs, not a single str");
    std::vector<std::string> globs;
    for (const py::handle item : py::iter(value)) {
        if (!PyUnicode_Check(item.ptr())) throw py::type_error(std::string(what) + " holds section names (str)");
        globs.push_back(item.cast<std::string>());
        // An empty entry is refused instead of being passed on as a glob.
        if (globs.back().empty()) bad_value(std::string(what) + ": a section name or glob is missing (\".text\", \".text*\")");
    }
    return globs;
}

// first and last, both inclusive, each defaulting to the data's.
Range range_of(const varqo::Image& image, const py::object& first, const py::object& last) {
    // An omitted bound comes from the data, so an image without data has none to offer: tobytes,
    // checksum and swap deal with that case before they call this.
    const uint32_t a = first.is_none() ? image.lowest() : address_of(first, "first");
    const uint32_t b = last.is_none() ? image.highest() : address_of(last, "last");
    // The bounds are inclusive, so equal ones are a range of one byte and pass.
    if (b < a) bad_value("the range ends before it begins");
    return Range{a, b};
}

// --- Running -------------------------------------------------------------------

bool on_main_thread() {
    // Python runs its signal handlers on the main thread alone, so watching from another thread
    // would be of no use. The identity is asked for once; the first call needs the GIL, as it goes
    // through the threading module.
    static const unsigned long main_id =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_id;
}

// Runs `work` without the GIL. Long work called from the main thread runs
// on a thread of its own while the main thread checks for signals every
// 50 ms: a signal whose handler raises (Ctrl-C) sets `cancel`, the work
// stops at its next check, and the handler's exception is raised once it
// has.
void run_released(bool long_work, std::atomic<bool>& cancel, const std::function<void()>& work) {
    // Short work, and work called from another thread, runs where it is. In either case `work`
    // must not touch Python objects, because the GIL is released around it.
    if (!long_work || !on_main_thread()) {
        py::gil_scoped_release unlocked;
        work();
        return;
    }
    std::mutex lock;
    std::condition_variable finished;
    // `done` is shared and changes under `lock`, except where no thread could be started.
    // `interrupted` belongs to the calling thread. `thrown` is written by the worker before it
    // sets `done` and is read after the join.
    bool done = false, interrupted = false;
    std::exception_ptr thrown;
    {
        py::gil_scoped_release unlocked;
        // Declared outside the try block, so that it is still in scope for the join; when no
        // thread could be started it is not joinable.
        std::thread worker;
        try {
            worker = std::thread([&] {
                // An exception that leaves a thread's function ends the process, so it is caught
                // here and thrown again on the calling thread.
                try {
                    work();
                } catch (...) {
                    thrown = std::current_exception();
                }
                // Changing `done` under the lock keeps the waiting thread from missing the
                // notification between its test and its sleep.
                std::lock_guard<std::mutex> hold(lock);
                done = true;
                finished.notify_one();
            });
        } catch (const std::system_error&) {
            work();  // no thread to be had: the work runs here, to its end
            // The wait below then finds the work done at once and is passed through.
            done = true;
        }
        std::unique_lock<std::mutex> hold(lock);
        while (!finished.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; })) {
            // The lock is given up while signals are checked: the check takes the GIL and may run
            // a Python handler for a long time, and the worker needs the lock to say that it has
            // finished.
            hold.unlock();
            // One interrupt is enough. After it the loop merely waits for the work to notice
            // `cancel` and stop.
            if (!interrupted) {
                py::gil_scoped_acquire locked;
                // Runs the handlers that are due. A nonzero result means that one raised; its
                // exception stays pending on this thread until the error_already_set below picks
                // it up.
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    cancel = true;
                }
            }
            hold.lock();
        }
        hold.unlock();
        // The worker refers to the locals of this function, so it must have ended before they go
        // out of scope.
        if (worker.joinable()) worker.join();
    }
    // The GIL is held again from here on, which both kinds of throw need. The handler's exception
    // comes before whatever the stopped work may have thrown.
    if (interrupted) throw py::error_already_set();
    if (thrown) std::rethrow_exception(thrown);
}

// What a call said: its messages in order, and the report that keeps its
// last error.
struct Said {
    // Collects both channels, so it also has the notes and warnings that are no errors.
    std::vector<std::string> messages;
    std::vector<std::string> errors;  // those on standard error
    // The callback holds `this`, so a Said must stay where it was made: copied or moved, its
    // report would go on writing into the old object. It is passed by reference throughout.
    varqo::Report report{[this](varqo::Channel channel, std::string_view text) {
        std::string line(text);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // A message of line ends alone leaves nothing and is dropped.
        if (line.empty()) return;
        // Copied before the line is moved into `messages`, so an error stands in both lists, in
        // the same order.
        if (channel == varqo::Channel::errors) errors.push_back(line);
        messages.push_back(std::move(line));
    }};
    // The program's own message, or the reason a file's buffer or window
    // could not be had ("NAME: not enough memory").
    bool out_of_memory() const {
        constexpr std::string_view reason = ": not enough memory";
        // Memory trouble is known by its wording alone. The size test asks for a name before ":
        // not enough memory", so the bare reason does not count.
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m == "Memory allocation error!" ||
                   (m.size() > reason.size() && m.compare(m.size() - reason.size(), reason.size(), reason) == 0);
        });
    }
};

// The command line's advice on its options, in the keywords of this module:
// "NAME: nothing is written; --accept-truncated reads it as far as it goes"
// becomes "NAME: accept_truncated=True reads it as far as it goes".
std::string in_keywords(std::string text, const std::string& name) {
    // Drops the command line's remark and keeps the name in front: for "a.hex", "a.hex: nothing is
    // written; " shrinks to "a.hex: ".
    const std::string nothing = name + ": nothing is written; ";
    if (text.compare(0, nothing.size(), nothing) == 0) text = name + ": " + text.substr(nothing.size());
    // The sections an ELF note advises leaving out: " --no-section=.eeprom
    // --no-section=.fuse leaves" becomes " no_sections=[".eeprom", ".fuse"] leaves".
    static const std::string no_section = " --no-section=";
    if (size_t at = text.find(no_section); at != std::string::npos) {
        std::string list;
        // `end` walks over a run of neighbouring options. It stops at the blank after each value,
        // which is also the first character of " --no-section=", so the loop goes on as long as
        // another option follows directly. At the end of the text the comparison fails and the
        // loop ends.
        size_t end = at;
        while (text.compare(end, no_section.size(), no_section) == 0) {
            const size_t from = end + no_section.size();
            // Without a blank after it, the value runs to the end of the text: find gives npos and
            // min brings that down to the size.
            end = std::min(text.find(' ', from), text.size());
            list += (list.empty() ? "\"" : ", \"") + text.substr(from, end - from) + "\"";
        }
        text.replace(at, end - at, " no_sections=[" + list + "]");
    }
    // Longer names first: "--word=2 makes" before "--word=".
    static const std::pair<const char*, const char*> names[] = {
        {"--accept-truncated", "accept_truncated=True"},
        {"--ignore-checksums", "ignore_checksums=True"},
        {"--overlap=first", "overlap=\"first\""},
        {"--overlap=last", "overlap=\"last\""},
        {"--section and --no-section", "sections and no_sections"},
        {"--hex-count=words", "hex_count=\"words\""},
        {"where --word=2 makes", "where word_addresses=True and word=2 make"},
        {"--hex-address=", "hex_address_bits="},
        {"--record-size=", "record_size="},
        {"--srec-type=", "srec_type="},
        {"--endian=little", "endian=\"little\""},
        {"--endian=big", "endian=\"big\""},
        {"--word=", "word="},
        {"--word sets", "word= sets"},
        {"--entry:", "entry:"},
    };
    // Replaces each occurrence, searching again from the start. This ends because no keyword
    // contains the option it replaces; a new entry must keep to that. For example,
    // "--overlap=last" becomes overlap="last".
    for (const auto& [option, keyword] : names)
        for (size_t at; (at = text.find(option)) != std::string::npos;)
            text.replace(at, std::strlen(option), keyword);
    return text;
}

// The messages of a call that went through, as warnings.
void warn(const std::vector<std::string>& messages) {
    // PyErr_WarnEx fails when the user's filters turn warnings into errors. The exception then
    // leaves the call although its work is done: a file that was saved stays saved. Level 1 lays
    // the warning at the Python line that called, since a native function has no frame of its own.
    for (const std::string& m : messages)
        if (PyErr_WarnEx(classes.warning, m.c_str(), 1) != 0) throw py::error_already_set();
}

// Why a read or write of `path` (empty: bytes in memory, named `name`)
// failed, raised as Python has it: the system's reasons as OSError,
// faults of an input as FormatError, the rest as varqo.Error.
[[noreturn]] void raise_failure(const Said& said, const std::string& path, const std::string& name, bool reading) {
    // Must come first: a shortage of memory is also reported as a line of text and would otherwise
    // become one of the exceptions below.
    if (said.out_of_memory()) throw std::bad_alloc();
    const std::string& last = said.report.last_error();
    // The system's reasons arrive as "PATH: reason". For "a.hex: No such file or directory" the
    // part after the colon and blank is looked up, found as ENOENT, and raised as
    // FileNotFoundError. Reasons that are not the system's fall through.
    if (!path.empty() && last.compare(0, path.size() + 2, path + ": ") == 0) {
        const std::string reason = last.substr(path.size() + 2);
        if (const std::optional<int> number = error_number_of(reason)) raise_os_error(*number, reason, path);
    }
    // With nothing reported there is still a message to raise. A failed write ends here, so what
    // follows is for reading.
    if (!reading) fail(last.empty() ? "cannot be written" : in_keywords(last, name));
    // The fault's lines, as the command line says them, with its advice in
    // the keywords of load() and parse(); the line of the first.
    const std::string& named = path.empty() ? name : path;
    std::string text;
    // The errors alone make up the exception's text, one to a line; notes and warnings that came
    // before the fault are left out.
    for (const std::string& e : said.errors) {
        if (!text.empty()) text += '\n';
        text += in_keywords(e, named);
    }
    if (text.empty()) text = named + ": cannot be read";
    py::object line = py::none();
    if (text.compare(0, named.size() + 1, named + ":") == 0) {
        size_t at = named.size() + 1, end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end > at && end < text.size() && (text[end] == ':' || text[end] == ' '))
            line = py::int_(std::stoul(text.substr(at, end - at)));
    }
    py::dict keywords;
    // Bytes in memory have no file name, so filename is None for parse() even though its messages
    // carry `name`.
    keywords["filename"] = path.empty() ? py::object(py::none()) : py::object(py::str(path));
    keywords["line"] = line;
    raise_instance(classes.format_error, py::make_tuple(text), keywords);
}

// --- Reading -------------------------------------------------------------------

struct ReadOptions {
    varqo::ReadSettings settings;
    // Held apart from the settings because the library does not apply it: finish_read fills the
    // gaps once the image is there.
    std::optional<varqo::Fill> fill;
    bool warn = true;
};

// The keywords of load() and parse() beyond the first few.
struct ReadKeywords {
    // These are set by position in the calls from load() and parse(). One left out would be a null
    // object, not None, and the is_none() tests would take it for a value.
    py::object fill, threads, sections, no_sections;
    bool word_addresses = false, warn = true;
};

ReadOptions read_options(bool ignore_checksums, bool accept_truncated, const std::string& overlap,
                         const py::handle& bits, const py::handle& word, const std::string& endian,
                         const ReadKeywords& k) {
    // Runs with the GIL held and before the input is opened, so a wrong keyword raises without
    // anything having been read.
    ReadOptions o;
    o.settings.ignore_checksums = ignore_checksums;
    o.settings.accept_truncated = accept_truncated;
    o.settings.overlap = rule_of(overlap);
    o.settings.bits = static_cast<unsigned>(number_of(bits, "bits", 1, 16));
    o.settings.word_size = word_of(word);
    o.settings.byte_order = order_of(endian, "endian");
    // Comes after word_size, which it checks against.
    o.settings.word_addresses = word_addresses_of(k.word_addresses, o.settings.word_size);
    o.settings.threads = threads_of(k.threads);
    // None leaves the library's default, which is not the same as an empty list.
    if (!k.sections.is_none()) o.settings.sections = globs_of(k.sections, "sections");
    if (!k.no_sections.is_none()) o.settings.no_sections = globs_of(k.no_sections, "no_sections");
    if (!k.fill.is_none()) o.fill = fill_of(k.fill, "fill");
    o.warn = k.warn;
    return o;
}

// The image of a read that went through: its gaps filled when asked, its
// messages kept and said as warnings.
PyImage finish_read(varqo::Image image, const std::string& name, Said& said, const ReadOptions& o) {
    // Fills between the outermost data bytes. An image without data has no such bounds and stays
    // empty.
    if (o.fill && !image.empty()) or_throw(image.fill(Range{image.lowest(), image.highest()}, *o.fill));
    PyImage out(std::move(image), name);
    // Translated in place, so that the kept messages and the warnings read alike.
    for (std::string& m : said.messages) m = in_keywords(m, name);
    out.messages = said.messages;
    // Last, since a warning that the user's filters turn into an error raises from here; the image
    // is then not returned.
    if (o.warn) warn(said.messages);
    return out;
}

uint64_t file_size_or_long(const std::string& path) {
    // A file of its size, or one that is not a regular file (a pipe, a
    // device: it may take long), counts as long work.
    try {
        // Asks Python's os.stat, so it needs the GIL and must run before the work is started.
        const py::object stat = py::module_::import("os").attr("stat")(path);
        const py::object mode = stat.attr("st_mode");
        // Returning the threshold itself is enough, as load() tests with >=.
        if (!py::module_::import("stat").attr("S_ISREG")(mode).cast<bool>()) return kLongWork;
        return stat.attr("st_size").cast<uint64_t>();
    } catch (const py::error_already_set&) {
        return 0;  // the library says why it cannot be read
    }
}

// Takes the options by value, so the pointer to `cancel` that it stores in them does not outlive
// the call.
PyImage load(const py::handle& path_object, const std::optional<std::string>& format, ReadOptions o) {
    const std::string path = path_of(path_object);
    // Zero leaves the choice of format to the library, which goes by the file's extension.
    const varqo::FormatCode letter = format ? letter_of(*format) : 0;
    Said said;
    varqo::Image image;
    std::atomic<bool> cancel{false};
    o.settings.cancel = &cancel;
    bool read = false;
    // The size is found first, with the GIL held. The work then refers to C++ objects alone and
    // may run on either thread; `read` is looked at after run_released has returned.
    run_released(file_size_or_long(path) >= kLongWork, cancel,
                 [&] { read = varqo::read_image_file(path, letter, image, said.report, o.settings); });
    // Does not return, so past this line the image is complete.
    if (!read) raise_failure(said, path, path, true);
    return finish_read(std::move(image), path, said, o);
}

PyImage parse(const py::handle& data, const std::string& format, ReadOptions o, const std::string& name) {
    // Holds the caller's buffer until the function returns, which covers the time the work reads
    // it without the GIL. A str is accepted here, for the text formats.
    const Bytes bytes(data, true);
    const varqo::FormatCode letter = letter_of(format);
    Said said;
    varqo::Image image;
    std::atomic<bool> cancel{false};
    o.settings.cancel = &cancel;
    bool read = false;
    run_released(bytes.size() >= kLongWork, cancel, [&] {
        read = varqo::read_image_bytes(bytes.data(), bytes.size(), letter, image, said.report, o.settings, name);
    });
    // The empty path marks bytes in memory: no OSError is looked for and filename becomes None.
    if (!read) raise_failure(said, "", name, true);
    // The image gets no name, although `name` was used in the messages of the read itself.
    return finish_read(std::move(image), "", said, o);
}

// --- Writing -------------------------------------------------------------------

struct WriteOptions {
    varqo::WriteSettings settings;
    // Without a value neither first nor last was given. It travels beside the settings, as an
    // argument of its own to the library's writers.
    std::optional<Range> span;
    bool warn = true;
};

// The keywords of save() and dumps() beyond the first few.
struct WriteKeywords {
    // Filled by position, like ReadKeywords; the objects must all be given, since a default one is
    // null and not None.
    py::object fill, first, last, threads, hex_address_bits;
    std::string hex_count = "bytes";
    bool word_addresses = false, warn = true;
};

// A fill as WriteSettings holds it: a byte in `fill`, anything else in
// `fill_pattern`.
void set_fill(varqo::WriteSettings& s, const varqo::Fill& fill) {
    // A plain byte also puts an empty Fill back in `fill_pattern`, so that no earlier pattern
    // stays behind. For a pattern or random bytes `fill` is left alone.
    if (fill.is_byte()) {
        s.fill = fill.byte();
        s.fill_pattern = varqo::Fill();
    } else {
        s.fill_pattern = fill;
    }
}

WriteOptions write_options(const PyImage& image, bool sparse, const py::object& record_size, const py::object& srec_type,
                           const py::object& entry, const py::handle& word, const std::string& endian,
                           const py::handle& line_length, const py::handle& remap, const WriteKeywords& k) {
    // Checks each keyword under the GIL before a file is touched. `image` is read for its entry
    // point and its highest address.
    WriteOptions o;
    varqo::WriteSettings& s = o.settings;
    s.sparse = sparse;
    set_fill(s, fill_of(k.fill, "fill"));
    // None keeps the default that WriteSettings has, so the number is stated in one place, the
    // library.
    if (!record_size.is_none()) s.record_size = static_cast<unsigned>(number_of(record_size, "record_size", 1, 255));
    if (!srec_type.is_none()) {
        // Going through str() accepts both 3 and "3".
        const std::string type = py::str(srec_type).cast<std::string>();
        if (type != "1" && type != "2" && type != "3")
            bad_value("srec_type: '" + type + "' is not an S-record type (1, 2 or 3)");
        // The setting holds the character: type 3 is stored as '3', not as the number 3.
        s.srec_type = type[0];
    }
    // A bool must be told from an int here, because both pass as whole numbers. True means the
    // image's own entry point, False and None mean no start record, while the int 0 is an entry
    // point at address 0.
    if (PyBool_Check(entry.ptr()) || entry.is_none()) {
        if (entry.is_none() ? false : entry.cast<bool>()) {
            // When the image has no entry point, this leaves the setting without one and no error
            // is raised.
            s.entry = image.entry;
            s.entry_is_segment = image.entry_is_segment;
        }
    } else {
        s.entry = address_of(entry, "entry");
    }
    // Must be set before word_addresses_of below looks at it.
    s.word_size = word_of(word);
    s.byte_order = order_of(endian, "endian");
    s.word_addresses = word_addresses_of(k.word_addresses, s.word_size);
    if (!k.hex_address_bits.is_none()) {
        // The range test and the list give two messages: 33 is refused here, 24 by the next line.
        const long long bits = number_of(k.hex_address_bits, "hex_address_bits", 16, 32);
        if (bits != 16 && bits != 20 && bits != 32)
            bad_value("hex_address_bits: " + std::to_string(bits) + " is not an address width (16, 20 or 32 bits)");
        s.hex_address_bits = static_cast<unsigned>(bits);
    }
    if (k.hex_count != "bytes" && k.hex_count != "words")
        bad_value("hex_count: '" + k.hex_count + "' is not a count (\"bytes\" or \"words\")");
    s.hex_count_words = k.hex_count == "words";
    s.threads = threads_of(k.threads);
    s.line_length = static_cast<uint32_t>(number_of(line_length, "line_length", 1, 0xFFFFFFFF));
    // A negative base wraps, as addresses do.
    s.remap_base = static_cast<uint32_t>(number_of(remap, "remap", -0xFFFFFFFFll, 0xFFFFFFFFll));
    // Either bound alone is enough to make a span. An omitted first is 0 and not the lowest data
    // address, unlike in range_of, so the output then starts at the bottom of the address space.
    if (!k.first.is_none() || !k.last.is_none()) {
        const uint32_t a = k.first.is_none() ? 0 : address_of(k.first, "first");
        const uint32_t b = k.last.is_none() ? image.highest() : address_of(k.last, "last");
        if (b < a) bad_value("the range ends before it begins");
        o.span = Range{a, b};
    }
    o.warn = k.warn;
    return o;
}

// Roughly the bytes a write handles: the data, or the span it covers.
uint64_t work_of(const varqo::Image& image, const WriteOptions& o) {
    if (o.span) return o.span->size();
    // A write that is not sparse covers the addresses from 0 up: a single byte at 0x08000000 makes
    // 134217729 bytes of work and counts as long. The sum is done in 64 bits, since the highest
    // address may be 0xFFFFFFFF.
    return o.settings.sparse ? image.size() : (image.empty() ? 0 : uint64_t{image.highest()} + 1);
}

void finish_write(PyImage& image, Said& said, const WriteOptions& o) {
    // Appended to what earlier calls left, and before the warnings are given, so the messages are
    // kept even if a warning raises.
    image.messages.insert(image.messages.end(), said.messages.begin(), said.messages.end());
    if (o.warn) warn(said.messages);
}

// Takes the options by value for the same reason as load(): they come to hold a pointer to a local
// flag.
void save(PyImage& self, const py::handle& path_object, const std::optional<std::string>& format, WriteOptions o) {
    const std::string path = path_of(path_object);
    const varqo::FormatCode letter = format ? letter_of(*format) : 0;
    Said said;
    std::atomic<bool> cancel{false};
    o.settings.cancel = &cancel;
    // The bytes as they are now: another thread may change the image meanwhile.
    const varqo::Image snapshot = self;
    bool written = false;
    // Works on the snapshot throughout. `self` is not used until the GIL is held again, when
    // finish_write adds the messages to it.
    run_released(work_of(snapshot, o) >= kLongWork, cancel, [&] {
        written = varqo::write_image_file(snapshot, path, letter, said.report, o.settings, o.span);
    });
    // Path and name are the same here, so a reason the system gave for this file is raised as
    // OSError.
    if (!written) raise_failure(said, path, path, false);
    finish_write(self, said, o);
}

py::bytes dumps(PyImage& self, const std::string& format, WriteOptions o) {
    // There is no extension to go by, so the format is required and an unknown one raises.
    const varqo::FormatCode letter = letter_of(format);
    Said said;
    std::atomic<bool> cancel{false};
    o.settings.cancel = &cancel;
    const varqo::Image snapshot = self;
    std::string out;
    bool written = false;
    run_released(work_of(snapshot, o) >= kLongWork, cancel, [&] {
        written = varqo::write_image_bytes(snapshot, letter, out, said.report, o.settings, o.span);
    });
    // With neither path nor name, the failure is raised as MemoryError or varqo.Error.
    if (!written) raise_failure(said, "", "", false);
    finish_write(self, said, o);
    // Copies the finished output into a Python object, so a large image is in memory twice for a
    // moment.
    return py::bytes(out);
}

// --- Merging -------------------------------------------------------------------

// OverlapError for a merge that found different bytes: `text` says it as
// the command line does, `result` gives each run and its inputs' names.
[[noreturn]] void raise_overlap(const std::string& text, const varqo::MergeResult& result) {
    // Each run becomes (first, last, bytes, files). The conflict gives its inputs as indices into
    // result.names: the earlier ones in their order, then the one that clashed with them, so
    // `files` ends with the latest.
    py::list runs;
    for (const varqo::MergeConflict& c : result.conflicts) {
        py::list files;
        for (size_t k : c.earlier) files.append(result.names[k]);
        files.append(result.names[c.later]);
        runs.append(py::make_tuple(c.range.first, c.range.last, c.bytes, py::tuple(files)));
    }
    py::dict keywords;
    keywords["runs"] = runs;
    raise_instance(classes.overlap_error, py::make_tuple(text), keywords);
}

// Joins with line ends between the messages and none after the last.
std::string lines_of(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) {
        if (!text.empty()) text += '\n';
        text += m;
    }
    return text;
}

// The inputs merged as the command line merges its files; under the error
// rule different bytes raise OverlapError with the runs and the lines the
// command line prints. The notes of a rule that decided go into messages.
PyImage merged(std::vector<varqo::MergeInput> inputs, const std::string& overlap, std::vector<std::string> messages) {
    // Checked before the GIL is given up, as it may raise ValueError.
    const varqo::OverlapRule rule = rule_of(overlap);
    Said said;
    varqo::MergeResult result;
    bool ok;
    {
        // The inputs hold images of their own that share bytes with the originals, so other
        // threads may go on using the Python objects. There is no cancel flag here: a merge runs
        // to its end.
        py::gil_scoped_release unlocked;
        ok = varqo::merge_images(std::move(inputs), rule, result, said.report);
    }
    if (!ok) {
        if (said.out_of_memory()) throw std::bad_alloc();
        const std::string text = lines_of(said.messages);
        // A refusal, as for an offset that would move data out of the address space, is told apart
        // from conflicting bytes by this flag. It has no runs to list and is raised as
        // varqo.Error.
        if (result.refused) fail(text);
        raise_overlap(text, result);
    }
    PyImage out(std::move(result.image), "");
    // `messages` comes in with what the image had already said, so the new notes follow the old
    // ones.
    messages.insert(messages.end(), said.messages.begin(), said.messages.end());
    out.messages = std::move(messages);
    return out;
}

std::string input_name(const PyImage& image, const std::string& otherwise) {
    return image.name.empty() ? otherwise : image.name;
}

// --- Checksums -----------------------------------------------------------------

varqo::ChecksumAlgorithm algorithm_of(const std::string& name) {
    // Made without a callback, so the fault is printed nowhere and is read back from last_error().
    varqo::Report report;
    varqo::ChecksumAlgorithm parsed;
    if (!varqo::find_checksum_algorithm(name, parsed, report)) bad_value(report.last_error());
    return parsed;
}

py::int_ int_of_little_endian(const std::vector<uint8_t>& bytes) {
    const py::bytes value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Goes through Python's int.from_bytes, so a value longer than 64 bits comes out whole. The
    // bytes 34 12 give 0x1234.
    return py::int_(py::type::of(py::int_(0)).attr("from_bytes")(value, "little"));
}

// Without an `address` the value is merely computed. With one it is also stored into `image`, in
// `order`, so callers hand in a copy of their own. Both callers read the returned bytes as
// little-endian whatever `order` is.
std::vector<uint8_t> checksum_of(varqo::Image& image, const varqo::ChecksumAlgorithm& algorithm, Range range,
                                 const varqo::Fill& fill, std::optional<uint32_t> address, varqo::ByteOrder order) {
    Said said;
    std::vector<uint8_t> value;
    bool done;
    {
        // Runs to its end without a cancel flag; the image must not be one that Python code can
        // reach meanwhile.
        py::gil_scoped_release unlocked;
        done = varqo::checksum_image(image, algorithm, range, fill, value, said.report, address, order);
    }
    if (!done) {
        if (said.out_of_memory()) throw std::bad_alloc();
        fail(said.report.last_error());
    }
    return value;
}

// --- The steps of --put and --align -------------------------------------------

// Image.put: the value (a str as --put takes it after its address, or
// bytes) becomes data at `address` through the library, on a snapshot
// without the GIL; the image takes the result. Conflicts raise
// OverlapError under the error rule and are told in messages under the
// others.
void put_into(PyImage& self, const py::object& address, const py::object& value, const std::string& overlap) {
    const uint32_t at = address_of(address, "address");
    const varqo::OverlapRule rule = rule_of(overlap);
    // One of `text` and `bytes` is set from here on, and which one decides the library call below.
    std::optional<std::string> text;
    // Bytes cannot be copied, so it is built in place with emplace and holds the caller's buffer
    // until the function ends.
    std::optional<Bytes> bytes;
    if (PyUnicode_Check(value.ptr()))
        text = value.cast<std::string>();
    else if (PyObject_CheckBuffer(value.ptr()))
        bytes.emplace(value, false);
    else
        throw py::type_error("value must be a str as varqo --put takes it (\"u32le:0x10200\", \"str:TEXT\", ...) or "
                             "bytes-like, not " + std::string(py::str(py::type::of(value).attr("__name__"))));
    if (bytes && bytes->size() == 0) bad_value("value: no bytes to put");
    Said said;
    varqo::MergeResult result;
    // The copy takes the change. When the call fails, `self` has not been touched.
    varqo::Image work = self;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = text ? varqo::put_value(work, at, *text, said.report, rule, &result)
                    : varqo::put_bytes(work, at, bytes->data(), bytes->size(), said.report, rule, &result);
    }
    if (!done) {
        if (said.out_of_memory()) throw std::bad_alloc();
        // Conflicts that were decided by a rule do not stop the put, so the runs alone do not
        // prove an overlap error; `stopped` has to be set as well.
        if (result.stopped && !result.conflicts.empty()) raise_overlap(lines_of(said.messages), result);
        const std::string& last = said.report.last_error();
        char label[48];
        // The label tells how far the library came. An error that begins with it, such as "the
        // bytes at 08000200H: ", concerns placing or reading the value; one without it means that
        // the value could not be understood, and raises ValueError.
        std::snprintf(label, sizeof label, "the bytes at %08lXH: ", static_cast<unsigned long>(at));
        if (last.rfind(label, 0) != 0) bad_value("value: " + last);  // not a value --put takes
        // A file that cannot be read raises OSError, as load() does.
        if (text && text->rfind("file:", 0) == 0) {
            // Skips the five characters of "file:". For "file:key.bin" at 0x08000200 the expected
            // start is "the bytes at 08000200H: key.bin: ", and the words after it are looked up
            // as a system error.
            const std::string path = text->substr(5), named = label + path + ": ";
            if (last.rfind(named, 0) == 0)
                if (const std::optional<int> number = error_number_of(last.substr(named.size())))
                    raise_os_error(*number, last.substr(named.size()), path);
        }
        fail(last);
    }
    // Assigns the varqo::Image part alone, so the name and the messages of `self` stay.
    static_cast<varqo::Image&>(self) = std::move(work);
    for (const std::string& m : said.messages) {
        // Kept before it is warned about, so a warning raised as an exception is still found in
        // messages. Lines without "Warning: ", such as decided conflicts, are kept and not warned
        // about.
        self.messages.push_back(m);
        if (m.rfind("Warning: ", 0) == 0 && PyErr_WarnEx(classes.warning, m.c_str(), 1) != 0)
            throw py::error_already_set();
    }
}

// Image.align, on a snapshot without the GIL.
void align_runs(PyImage& self, const py::object& n, const py::object& first, const py::object& last,
                const py::object& fill) {
    // 0x80000000 is the largest power of two that an address has room for.
    const long long alignment = number_of(n, "n", 1, 0x80000000);
    // A power of two has a single bit set, so n & (n - 1) is 0: 16 & 15 gives 0, while 12 & 11
    // gives 8 and is refused.
    if (alignment & (alignment - 1)) bad_value("n: " + std::to_string(alignment) + " is not a power of two");
    std::optional<Range> range;
    // Without either bound `range` stays unset and the library is given none. One bound alone is
    // completed from the ends of the address space, not from the data.
    if (!first.is_none() || !last.is_none()) {
        const uint32_t a = first.is_none() ? 0 : address_of(first, "first");
        const uint32_t b = last.is_none() ? 0xFFFFFFFF : address_of(last, "last");
        if (b < a) bad_value("the range ends before it begins");
        range = Range{a, b};
    }
    const varqo::Fill f = fill_of(fill, "fill");
    Said said;
    // Aligned on a copy that replaces the image data at the end, so a failure leaves `self` as it
    // was; its name and messages are not touched.
    varqo::Image work = self;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = varqo::align_image(work, static_cast<uint32_t>(alignment), said.report, f, range);
    }
    if (!done) {
        if (said.out_of_memory()) throw std::bad_alloc();
        fail(said.report.last_error());
    }
    static_cast<varqo::Image&>(self) = std::move(work);
}

// --- Fills -------------------------------------------------------------------------

const char* fill_kind(const varqo::Fill& f) { return f.is_byte() ? "byte" : f.is_random() ? "random" : "pattern"; }

// Together with fill_kind this is the whole state of a fill: equality, hashing and pickling all go
// through the pair, and fill_from turns it back.
py::object fill_value(const varqo::Fill& f) {
    if (f.is_byte()) return py::int_(f.byte());
    if (f.is_random()) return py::int_(f.seed());
    const std::vector<uint8_t>& p = f.pattern_bytes();
    return py::bytes(reinterpret_cast<const char*>(p.data()), p.size());
}

// The inverse of fill_kind and fill_value, used when a pickle is read. The value passes the same
// checks as one given by a caller, so a damaged pickle raises instead of making an odd fill.
varqo::Fill fill_from(const std::string& kind, const py::handle& value) {
    if (kind == "byte") return varqo::Fill(byte_of(value, "byte"));
    if (kind == "random") return varqo::Fill::random(seed_of(value));
    if (kind == "pattern") return fill_of(value, "pattern");
    bad_value("'" + kind + "' is not a kind of fill (byte, pattern or random)");
}

// The text is an expression that makes the same fill again: the byte 255 gives varqo.Fill(0xFF).
std::string fill_repr(const varqo::Fill& f) {
    if (f.is_random()) return "varqo.Fill.random(" + std::to_string(f.seed()) + ")";
    if (f.is_byte()) {
        char text[32];
        std::snprintf(text, sizeof text, "varqo.Fill(0x%02X)", f.byte());
        return text;
    }
    return "varqo.Fill.pattern(" + py::repr(fill_value(f)).cast<std::string>() + ")";
}

// --- The image as a container ------------------------------------------------

// The addresses from `from` to `to` - 1 of a slice: a step is refused, and
// the bounds default to the whole address space.
std::pair<uint64_t, uint64_t> bounds_of(const py::slice& slice) {
    const py::object step = slice.attr("step"), start = slice.attr("start"), stop = slice.attr("stop");
    // A step of 1 is allowed, since it changes nothing; the wide limits let any other number reach
    // the message about slices.
    if (!step.is_none() && number_of(step, "step", LLONG_MIN, LLONG_MAX) != 1)
        bad_value("a slice of an image takes no step: its addresses are image[first:end]");
    // Numbers are addresses here: a negative one is refused and does not count from the end, as it
    // would for a list.
    const uint64_t from = start.is_none() ? 0 : static_cast<uint64_t>(number_of(start, "start", 0, kSpace));
    const uint64_t to = stop.is_none() ? kSpace : static_cast<uint64_t>(number_of(stop, "stop", 0, kSpace));
    // A slice that ends before it starts becomes an empty one, as in Python. Callers must test
    // from < to before they build a Range: its last address is to - 1, which would wrap for to =
    // 0.
    return {from, std::max(from, to)};
}

py::list segments_of(const varqo::Image& image) {
    py::list out;
    for (const Range& r : image.ranges()) {
        const size_t n = static_cast<size_t>(r.size());
        // Makes a bytes object of the right size without content, to be written into directly;
        // this saves a second copy. It is allowed because no other code has seen the object yet.
        PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
        if (!raw) throw py::error_already_set();
        const py::bytes data = py::reinterpret_steal<py::bytes>(raw);
        // The fill of 0 does not show, because a run has no gaps inside it.
        image.copy(r.first, n, reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(raw)), 0);
        out.append(py::make_tuple(r.first, data));
    }
    return out;
}

bool same_data(const varqo::Image& a, const varqo::Image& b) {
    const std::vector<Range> ra = ranges_of(a), rb = ranges_of(b);
    // The ranges are compared first: a gap and a stored byte differ, even where the byte equals
    // the usual fill. After this, one list of runs serves both images.
    if (ra != rb) return false;
    std::vector<uint8_t> sa, sb;
    for (const Range& r : ra) {
        // `at` and `end` have 64 bits, so a run up to 0xFFFFFFFF ends at 0x100000000 without
        // wrapping.
        for (uint64_t at = r.first, end = uint64_t{r.last} + 1; at < end;) {
            // Compares in pieces of at most 64 KiB, which bounds the scratch memory: a run of
            // 100000 bytes goes as 65536 and then 34464.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(end - at, 1u << 16));
            sa.resize(n);
            sb.resize(n);
            if (std::memcmp(a.view(at, n, sa.data(), 0), b.view(at, n, sb.data(), 0), n) != 0) return false;
            at += n;
        }
    }
    return true;
}

std::string repr_of(const PyImage& image) {
    const std::vector<Range> ranges = ranges_of(image);
    std::string text = "<varqo.Image";
    char piece[64];
    // Lists at most eight runs to keep the text short; an image of ten ends the list with " and 2
    // more".
    for (size_t k = 0; k < ranges.size() && k < 8; ++k) {
        std::snprintf(piece, sizeof piece, "%s 0x%08lX-0x%08lX", k ? "," : "", static_cast<unsigned long>(ranges[k].first),
                      static_cast<unsigned long>(ranges[k].last));
        text += piece;
    }
    if (ranges.size() > 8) text += " and " + std::to_string(ranges.size() - 8) + " more";
    // For an image without data this gives "<varqo.Image 0 bytes>"; for 256 bytes at 0x08000000 it
    // gives "<varqo.Image 0x08000000-0x080000FF: 256 bytes>".
    std::snprintf(piece, sizeof piece, "%s%llu bytes", ranges.empty() ? " " : ": ",
                  static_cast<unsigned long long>(image.size()));
    text += piece;
    if (image.entry) {
        // A segment entry keeps CS in the upper and IP in the lower half, so 0x12340010 is shown
        // as 1234:0010.
        if (image.entry_is_segment)
            std::snprintf(piece, sizeof piece, ", entry %04X:%04X", *image.entry >> 16, *image.entry & 0xFFFF);
        else
            std::snprintf(piece, sizeof piece, ", entry 0x%08lX", static_cast<unsigned long>(*image.entry));
        text += piece;
    }
    if (!image.name.empty()) text += " from " + py::repr(py::str(image.name)).cast<std::string>();
    return text + ">";
}

void put_bytes(varqo::Image& image, uint64_t address, const Bytes& bytes) {
    // The sum is done in 64 bits and may equal kSpace: one byte at 0xFFFFFFFF fits, two do not and
    // raise varqo.Error before anything is written.
    if (address + bytes.size() > kSpace) fail("the data would pass the top of the address space (0xFFFFFFFF)");
    or_throw(image.write(static_cast<uint32_t>(address), bytes.data(), bytes.size()));
}

// --- intelhex's rules ------------------------------------------------------------

// For the intelhex facade: what intelhex's own reader would make of a
// piece of HEX text, or of all of it.
struct IntelhexCensus {
    bool plain = true;   // every line up to an end record is one intelhex takes as it stands
    bool ended = false;  // an end record was read
    // Sums the counts that the data records state, up to the end record or the first line that is
    // not plain.
    uint64_t data_bytes = 0;
    unsigned starts = 0;  // start records
};

// The lines of [p, end), cut where a line ends (after a LF).
IntelhexCensus intelhex_census_of(const uint8_t* p, const uint8_t* const end) {
    // Maps a character to its value, upper and lower case alike, and the rest to -1. It is built
    // once; the threads of intelhex_census then share it for reading.
    static const auto digit = [] {
        std::array<int8_t, 256> table;
        table.fill(-1);
        for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<int8_t>(c);
        for (int c = 0; c < 6; ++c) table['A' + c] = table['a' + c] = static_cast<int8_t>(10 + c);
        return table;
    }();
    IntelhexCensus c;
    // Stops at the end record, since what follows it is not part of the image, and at the first
    // line that is not plain, since the answer is then settled.
    while (p < end && c.plain && !c.ended) {
        const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        // The last line may lack its line end.
        if (!stop) stop = end;
        const uint8_t* next = stop < end ? stop + 1 : end;
        // A lone CR ends a line too, as in a file read as text.
        if (const uint8_t* cr = static_cast<const uint8_t*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)))) {
            // Steps over CR and LF together: in "a\r\nb" the CR is at 1 and the next line starts
            // at 3. A lone CR is stepped over by itself, and the bounds test keeps the look ahead
            // inside the text.
            next = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
            stop = cr;
        }
        const size_t n = static_cast<size_t>(stop - p);
        // An empty line is passed over and does not make the text less plain.
        if (n) {
            int bad = p[0] != ':' || n < 11 || (n - 1) % 2 ? -1 : 0;
            for (size_t i = 1; i < n && !bad; ++i) bad |= digit[p[i]];
            if (bad < 0) {
                c.plain = false;
                break;
            }
            // The byte number k after the colon, from its digits at 1 + 2k and 2 + 2k: k = 0 is
            // the count, 1 and 2 the offset, 3 the type.
            auto byte = [&](size_t k) { return static_cast<unsigned>(digit[p[1 + 2 * k]] << 4 | digit[p[2 + 2 * k]]); };
            const unsigned count = byte(0), offset = byte(1) << 8 | byte(2), type = byte(3);
            // A record has five bytes besides its data: count, two of offset, type and checksum.
            // ":0100000041BE" has 13 characters, so 6 bytes, which is 5 + 1. Types above 05 are
            // not known.
            if ((n - 1) / 2 != 5 + count || type > 5) c.plain = false;
            if (type == 0) c.data_bytes += count;
            if (type == 1) {
                // An end record with data still ends the text, but sends it to the line by line
                // reading.
                if (count != 0) c.plain = false;
                c.ended = true;
            }
            if ((type == 2 || type == 4) && (count != 2 || offset != 0)) c.plain = false;
            // The counter goes up inside the condition and is reached when the size and offset are
            // right. A second start record makes the text not plain.
            if ((type == 3 || type == 5) && (count != 4 || offset != 0 || ++c.starts > 1)) c.plain = false;
        }
        p = next;
    }
    return c;
}

// Whether every line of a HEX text is of the forms intelhex takes as they
// stand (no blanks, a length that is the count's, a known type, 02/04 and
// 03/05 records of their size at offset 0, one start record), up to its end
// record; then the data bytes its records give, whether it ended, and
// whether it gave a start record. None for any other text: the facade reads
// that one line at a time, as intelhex does, to raise its errors. Digits
// and checksums the reader checks. Large texts are looked at in pieces, on
// a few threads.
py::object intelhex_census(const py::handle& data) {
    // Holds the buffer until the function returns, so the threads may read it without the GIL. A
    // str is refused here.
    const Bytes bytes(data, false);
    const uint8_t* const start = bytes.data();
    const uint8_t* const end = start + bytes.size();
    IntelhexCensus all;
    {
        py::gil_scoped_release unlocked;
        std::vector<std::pair<const uint8_t*, const uint8_t*>> pieces;
        constexpr size_t kPiece = 4u << 20;
        for (const uint8_t* p = start; p < end;) {
            const uint8_t* cut = end;
            if (static_cast<size_t>(end - p) > kPiece) {
                // Pieces are cut just after a line feed, so no record is split between two.
                // Without a line feed after the first 4 MiB the rest stays one piece.
                const void* line_end = std::memchr(p + kPiece, '\n', static_cast<size_t>(end - (p + kPiece)));
                if (line_end) cut = static_cast<const uint8_t*>(line_end) + 1;
            }
            pieces.emplace_back(p, cut);
            p = cut;
        }
        // One place for each piece, made before the threads start. A thread writes to the places
        // whose numbers it drew, so no lock is needed.
        std::vector<IntelhexCensus> found(pieces.size());
        std::atomic<size_t> next{0};
        auto work = [&] {
            // fetch_add gives each number out once, so pieces go to whichever thread is free.
            for (size_t k; (k = next.fetch_add(1)) < pieces.size();)
                found[k] = intelhex_census_of(pieces[k].first, pieces[k].second);
        };
        std::vector<std::thread> threads;
        // Starts at 1 because the calling thread works as well: at most three helpers, and none
        // for a text of a single piece.
        for (size_t t = 1; t < std::min<size_t>(pieces.size(), 4); ++t) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                // With fewer threads, or none, the call to work() below takes the remaining
                // pieces.
                break;
            }
        }
        work();
        // The results may be read, and the locals left, once the helpers have ended.
        for (std::thread& t : threads) t.join();
        // In order, up to the piece that holds the end record.
        for (const IntelhexCensus& c : found) {
            all.plain = all.plain && c.plain;
            all.data_bytes += c.data_bytes;
            all.starts += c.starts;
            // The pieces were counted side by side, so some may lie behind the end record; leaving
            // the loop here keeps their counts out of the result.
            if (c.ended || !all.plain) {
                all.ended = c.ended;
                break;
            }
        }
        // Each piece counts its own start records, so two that fell into different pieces show up
        // here alone.
        if (all.starts > 1) all.plain = false;
    }
    if (!all.plain) return py::none();
    return py::make_tuple(all.data_bytes, all.ended, all.starts > 0);
}

// For the intelhex facade: the HEX file that intelhex writes for an image,
// with its start record when `entry` is given (CS:IP when `segment`),
// written to `path` or given as bytes: the library's records in intelhex's
// layout (WriteSettings::intelhex_layout).
py::object intelhex_file(PyImage& self, unsigned byte_count, const std::optional<uint32_t>& entry, bool segment,
                         const py::object& path) {
    // Checked here, ahead of the settings, to raise ValueError with the wording the facade needs.
    if (byte_count < 1 || byte_count > 255) bad_value("wrong byte_count value: " + std::to_string(byte_count));
    WriteOptions o;
    // No Python warnings are given, but the messages are still added to the image.
    o.warn = false;
    o.settings.sparse = true;
    o.settings.record_size = byte_count;
    o.settings.intelhex_layout = true;
    o.settings.entry = entry;
    o.settings.entry_is_segment = segment;
    // The options are copied into the call. Here the finished file is returned as bytes; with a
    // path it is written by save() and None is returned.
    if (path.is_none()) return dumps(self, "hex", o);
    save(self, path, std::string("hex"), o);
    return py::none();
}

// --- Documentation from the tables ----------------------------------------------

// Items separated by ", ", in lines of 78 columns.
std::string wrapped(const std::string& head, const std::vector<std::string>& items) {
    // `text` holds the finished lines and `line` the one being filled, which is added at the end.
    std::string text, line = head;
    for (size_t k = 0; k < items.size(); ++k) {
        const std::string item = items[k] + (k + 1 < items.size() ? "," : ".");
        // The 1 is for the blank before the item. An item is not split: one longer than 78 columns
        // gets a line to itself.
        if (line.size() + 1 + item.size() > 78) {
            text += line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += item;
    }
    return text + line + "\n";
}

// Built from the library's table, so a format added there appears in the docstrings without a
// change here.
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

// Shared by the docstrings of tobytes, checksum and put_checksum, so that they state the rule in
// the same words.
const char* const kFillRule = "A gap has no value: where a byte is needed for one, `fill` gives it: a byte,\n"
                              "0xFF (erased flash) unless given, a pattern (bytes, laid on the addresses: the\n"
                              "byte at A is pattern[A % len(pattern)]) or a varqo.Fill.";

}  // namespace

PYBIND11_MODULE(_varqo, m) {
    static const std::string doc =
        std::string(R"(Memory images of ROM, flash and EEPROM, read and written in the formats that
device programmers and toolchains use.

An Image holds the data bytes that files gave, at their addresses anywhere in
the 32-bit address space, apart from the gaps between them. load() and
parse() read a file or bytes in any format Varqo reads; Image.save() and
Image.dumps() write with the same writers, and the same bytes, as the varqo
command line. A gap has no value: every function that needs a byte for one
takes fill=, 0xFF (erased flash) unless given: a byte, a pattern (bytes, laid
on the addresses) or a varqo.Fill (Fill.random(seed) for stated random bytes).
Image.put() and Image.align() are the steps of varqo --put and --align.

    import varqo
    image = varqo.load("bootloader.hex")
    image.merge(varqo.load("app.bin"), offset=0x08004000)
    image.save("all.hex")

A file that cannot be opened or written raises OSError (FileNotFoundError,
PermissionError, IsADirectoryError, ...) with errno and filename; a fault in
an input raises varqo.FormatError (filename, line), different bytes in a
merge varqo.OverlapError (runs), other faults varqo.Error, each with the
command line's message. Warnings of a load or save go through the warnings
module as varqo.VarqoWarning and are kept in Image.messages.

Formats are named by a letter, a name or an extension (formats() lists
them).
)") + formats_text(true) + formats_text(false) + "\nChecksum algorithms, as varqo --checksum takes them:\n" +
        algorithms_text() + "\nVersion " + VARQO_VERSION + ".";
    m.doc() = doc.c_str();
    m.attr("__version__") = VARQO_VERSION;

    {
        // Imported while this module is still being set up, so varqo._errors must not need
        // varqo._varqo itself. If it cannot be imported, the import of this module fails with that
        // error.
        const py::module_ errors = py::module_::import("varqo._errors");
        // release() gives up the reference without dropping it; the class thus stays alive as long
        // as the process.
        classes.error = py::object(errors.attr("Error")).release().ptr();
        classes.format_error = py::object(errors.attr("FormatError")).release().ptr();
        classes.overlap_error = py::object(errors.attr("OverlapError")).release().ptr();
        classes.warning = py::object(errors.attr("VarqoWarning")).release().ptr();
    }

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
                d["records"] = f.records;
                out.append(d);
            }
            return out;
        },
        "The formats, each a dict of its letter, name, title, extensions, whether it is\n"
        "readable and writable, and whether it writes records (sparse, entry, record_size).");
    m.def(
        "algorithms",
        []() {
            py::list out;
            for (const varqo::ChecksumAlgorithmName& a : varqo::checksum_algorithm_names())
                out.append(py::make_tuple(a.name, a.description));
            return out;
        },
        "The checksum algorithms that checksum() and put_checksum() take, each a pair\n"
        "(name, what it computes), as varqo --checksum lists them.");

    py::class_<varqo::Fill> fill(m, "Fill", R"(What the gaps hold where a byte is needed for them: one byte, a pattern laid on
the addresses, or the bytes of a stated generator (varqo --fill-pattern and
--fill-random). Every fill= takes one, as it takes an int (a byte) or bytes (a
pattern).

    image.save("app.bin", sparse=False, fill=varqo.Fill.random(7))

Fill(0xFF) is the byte everywhere. Fill.pattern(b"Þ­¾ï") puts
pattern[A % len(pattern)] at address A, whatever gap A lies in: the phase
follows the address, it does not start again at each gap. Fill.random(seed)
gives at addresses 8k to 8k + 7 the output number k + 1 of SplitMix64 seeded
with `seed`, least significant byte first (output n is mix(seed + n *
0x9E3779B97F4A7C15), mix(z) being z ^= z >> 30, z *= 0xBF58476D1CE4E5B9,
z ^= z >> 27, z *= 0x94D049BB133111EB, z ^= z >> 31, modulo 2**64): the same
bytes on every platform and in every run. Fills compare, hash and pickle.)");
    // Pickle finds a class by its module and name, so the package must offer this class as
    // varqo.Fill.
    fill.attr("__module__") = "varqo";
    fill.def(py::init([](const py::object& byte) { return varqo::Fill(byte_of(byte, "byte")); }), py::arg("byte"),
             "The byte (0 to 255) in every gap.")
        .def_static(
            "pattern",
            [](const py::object& data) {
                // Refused here for a message of its own; fill_of would refuse it as well.
                if (PyUnicode_Check(data.ptr())) throw py::type_error("a pattern is bytes-like, not str");
                return fill_of(data, "pattern");
            },
            py::arg("data"),
            "The bytes of `data` (bytes-like, at least one), repeated, by address: the byte\n"
            "at A is data[A % len(data)]. One byte is Fill(that byte).")
        .def_static(
            "random", [](const py::object& seed) { return varqo::Fill::random(seed_of(seed)); }, py::arg("seed") = 1,
            "The bytes of SplitMix64 seeded with `seed` (0 to 2**64 - 1, 1 unless given, as\n"
            "varqo --fill-random), by address.")
        .def_property_readonly("kind", [](const varqo::Fill& f) { return fill_kind(f); },
                               "\"byte\", \"pattern\" or \"random\".")
        .def_property_readonly("value", &fill_value,
                               "What the kind holds: the byte (an int), the pattern (bytes) or the seed (an int).")
        .def("__eq__",
             [](const varqo::Fill& self, const py::object& other) -> py::object {
                 // NotImplemented lets Python ask the other operand and then fall back on
                 // identity, so comparing a fill with a number gives False instead of an error.
                 if (!py::isinstance<varqo::Fill>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 const varqo::Fill& o = other.cast<const varqo::Fill&>();
                 // One side is made a std::string because fill_kind returns C strings, and == on
                 // two of those would compare addresses.
                 return py::bool_(std::string(fill_kind(self)) == fill_kind(o) && fill_value(self).equal(fill_value(o)));
             })
        .def("__hash__", [](const varqo::Fill& self) { return py::hash(py::make_tuple(fill_kind(self), fill_value(self))); })
        .def("__repr__", &fill_repr)
        .def(py::pickle([](const varqo::Fill& self) { return py::make_tuple(fill_kind(self), fill_value(self)); },
                        [](const py::tuple& state) {
                            if (state.size() != 2) throw std::runtime_error("not the state of a varqo.Fill");
                            // Goes through fill_from, so the state read from a pickle is checked
                            // like an argument.
                            return fill_from(state[0].cast<std::string>(), state[1]);
                        }));

    py::class_<PyImage> image(m, "Image", R"(The data bytes of a memory image, at their addresses (0 to 0xFFFFFFFF).

Addresses without data are gaps: they hold nothing, and an output that needs
their bytes gives them `fill`, 0xFF (erased flash) unless given. Ranges
(first, last) are inclusive, slices image[first:end] are not, as in Python.

image[a] is the byte at a (KeyError in a gap), image[a:b] a new Image of the
data from a to b - 1; image[a] = v, image[a:b] = data and del image[a:b]
change them; `a in image` is true where a byte is held. Iterating gives the
segments, (start, bytes) in address order; len() is the number of data bytes;
== compares the data and the entry point. Images copy (copy(), copy.copy,
copy.deepcopy) cheaply, sharing bytes until either changes, and pickle.)");

    // The class is varqo.Image wherever it shows (repr, pickles).
    image.attr("__module__") = "varqo";
    image
        .def(py::init([](const py::object& data, const py::object& address) {
                 PyImage self;
                 // Without data the address is not looked at, so even a wrong one passes
                 // unnoticed.
                 if (!data.is_none()) put_bytes(self, address_of(address, "address"), Bytes(data, false));
                 return self;
             }),
             py::arg("data") = py::none(), py::arg("address") = 0,
             "An empty image, or one that holds `data` (bytes-like) from `address` on.")
        .def_readwrite("name", &PyImage::name,
                       "The file the image was read from (\"\" for one made here): merge messages name it.")
        .def_property(
            "messages", [](const PyImage& self) { return self.messages; },
            [](PyImage& self, std::vector<std::string> messages) { self.messages = std::move(messages); },
            "What the loads, merges and saves of this image said (warnings, decided conflicts),\n"
            "one message a string, in order.")
        .def_property(
            "entry", [](const PyImage& self) { return self.entry; },
            [](PyImage& self, const py::object& entry) {
                // A wrong address raises before anything is assigned, so `entry` and
                // `entry_is_segment` do not come apart.
                self.entry = entry.is_none() ? std::nullopt : std::optional<uint32_t>(address_of(entry, "entry"));
                self.entry_is_segment = false;
            },
            "The entry point (start address) the input gave, or None. For an Intel HEX start\n"
            "segment address (CS:IP, entry_is_segment) it holds CS in its upper and IP in its\n"
            "lower 16 bits. Setting it makes it a linear address.")
        .def_property(
            "entry_is_segment", [](const PyImage& self) { return self.entry_is_segment; },
            [](PyImage& self, bool segment) { self.entry_is_segment = segment; },
            "True when the entry point is an Intel HEX start segment address (CS:IP), written\n"
            "as an 03 record.")
        .def("ranges",
             [](const PyImage& self) {
                 std::vector<std::pair<uint32_t, uint32_t>> out;
                 for (const Range& r : self.ranges()) out.emplace_back(r.first, r.last);
                 return out;
             },
             "The data as a list of (first, last) address pairs, both inclusive, in address\n"
             "order.")
        .def("segments", [](const PyImage& self) { return segments_of(self); },
             "The data as a list of (start, bytes), one for each run of consecutive addresses,\n"
             "in address order (iterating over the image gives the same).")
        .def("__iter__", [](const PyImage& self) { return py::iter(segments_of(self)); })
        .def("minaddr", [](const PyImage& self) { return self.empty() ? py::object(py::none()) : py::int_(self.lowest()); },
             "The lowest address that holds data, or None when there is none.")
        .def("maxaddr", [](const PyImage& self) { return self.empty() ? py::object(py::none()) : py::int_(self.highest()); },
             "The highest address that holds data, or None when there is none.")
        .def("__len__", [](const PyImage& self) { return self.size(); }, "The number of data bytes held.")
        .def("__bool__", [](const PyImage& self) { return !self.empty(); })
        .def("__contains__",
             [](const PyImage& self, const py::object& address) {
                 // An object of another type gives False rather than an error, as a test with `in`
                 // does for a dict. Bools are left out, though they count as ints.
                 if (!PyLong_Check(address.ptr()) || PyBool_Check(address.ptr())) return false;
                 int overflow = 0;
                 const long long a = PyLong_AsLongLongAndOverflow(address.ptr(), &overflow);
                 // A number outside the address space, too large for long long or negative, is
                 // simply not in the image; the checks come before the cast, which would wrap it
                 // onto a valid address.
                 return !overflow && a >= 0 && a <= 0xFFFFFFFF && self.at(static_cast<uint32_t>(a)).has_value();
             },
             "True where the image holds a data byte.")
        .def("__getitem__",
             [](const PyImage& self, const py::object& key) -> py::object {
                 if (py::isinstance<py::slice>(key)) {
                     const auto [from, to] = bounds_of(key.cast<py::slice>());
                     PyImage part(self, self.name);
                     // Turns the open end into an inclusive one: image[0x100:0x200] keeps 0x100 to
                     // 0x1FF. An empty slice has no such range, so the whole space is erased from
                     // the copy instead.
                     or_throw(from < to ? part.keep(Range{static_cast<uint32_t>(from), static_cast<uint32_t>(to - 1)})
                                        : part.erase(Range{0, 0xFFFFFFFF}));
                     part.messages.clear();
                     return py::cast(std::move(part));
                 }
                 const std::optional<uint8_t> byte = self.at(address_of(key, "address"));
                 // The key appears in the exception as the caller wrote it.
                 if (!byte) throw py::key_error(py::str(key).cast<std::string>());
                 return py::int_(*byte);
             },
             "image[a]: the byte at a (KeyError in a gap); image[a:b]: a new Image of the data\n"
             "from a to b - 1, with this one's entry point.")
        .def("get",
             [](const PyImage& self, const py::object& address, const py::object& otherwise) -> py::object {
                 // The default is for gaps; a number outside the address space still raises
                 // ValueError.
                 const std::optional<uint8_t> byte = self.at(address_of(address, "address"));
                 return byte ? py::int_(*byte) : otherwise;
             },
             py::arg("address"), py::arg("default") = py::none(),
             "The byte at an address, or `default` in a gap.")
        .def("__setitem__",
             [](PyImage& self, const py::object& key, const py::object& value) {
                 if (py::isinstance<py::slice>(key)) {
                     const py::slice slice = key.cast<py::slice>();
                     const Bytes bytes(value, false);
                     const py::object start = slice.attr("start"), stop = slice.attr("stop");
                     if (!slice.attr("step").is_none() && number_of(slice.attr("step"), "step", LLONG_MIN, LLONG_MAX) != 1)
                         bad_value("a slice of an image takes no step: its addresses are image[first:end]");
                     if (start.is_none() && stop.is_none()) bad_value("image[:] = data needs an address: image[first:] = data");
                     // -1 marks a missing start. No address can have that value, so it cannot be
                     // confused with one.
                     long long from = start.is_none() ? -1 : static_cast<long long>(address_of(start, "start"));
                     if (!stop.is_none()) {
                         const long long to = number_of(stop, "stop", 0, static_cast<long long>(kSpace));
                         // With the end alone, the data are placed to finish there: image[:0x200]
                         // = 16 bytes gives a start of 0x1F0.
                         if (from < 0) from = to - static_cast<long long>(bytes.size());
                         // A negative start means that the data are longer than the room below
                         // `to`. With both bounds given, the length must match exactly: unlike a
                         // list, an image does not shift what lies behind.
                         if (from < 0 || to - from != static_cast<long long>(bytes.size()))
                             bad_value("image[a:b] = data needs b - a bytes of data, not " + std::to_string(bytes.size()));
                     }
                     // Without an end, the check against the top of the address space is made in
                     // put_bytes.
                     put_bytes(self, static_cast<uint64_t>(from), bytes);
                     return;
                 }
                 const uint32_t address = address_of(key, "address");
                 // Checked before the image is changed, like the address.
                 const uint8_t byte = byte_of(value, "a byte");
                 or_throw(self.write(address, &byte, 1));
             },
             "image[a] = v puts one byte (0 to 255); image[a:b] = data puts len(data) bytes from a\n"
             "(b - a of them when b is given; image[:b] = data ends them at b - 1).")
        .def("__delitem__",
             [](PyImage& self, const py::object& key) {
                 if (py::isinstance<py::slice>(key)) {
                     const auto [from, to] = bounds_of(key.cast<py::slice>());
                     // An empty slice deletes nothing, and gaps inside the slice are no error,
                     // unlike for a single address.
                     if (from < to) or_throw(self.erase(Range{static_cast<uint32_t>(from), static_cast<uint32_t>(to - 1)}));
                     return;
                 }
                 const uint32_t address = address_of(key, "address");
                 // Erasing a gap would pass in silence, so the byte is looked for first to give
                 // the KeyError that del on a dict gives.
                 if (!self.at(address)) throw py::key_error(py::str(key).cast<std::string>());
                 or_throw(self.erase(Range{address, address}));
             },
             "del image[a] drops one byte (KeyError in a gap); del image[a:b] the data from a to b - 1.")
        .def("__eq__",
             [](const PyImage& self, const py::object& other) -> py::object {
                 if (!py::isinstance<PyImage>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 const PyImage& o = other.cast<const PyImage&>();
                 // The kind of entry matters just where there is an entry; one without leaves the
                 // flag out of account. The name and the messages do not count, so an image equals
                 // one read from another file with the same data.
                 return py::bool_(self.entry == o.entry && (!self.entry || self.entry_is_segment == o.entry_is_segment) &&
                                  same_data(self, o));
             })
        .def("__repr__", &repr_of)
        .def("__bytes__",
             [](const PyImage& self) {
                 if (self.empty()) return py::bytes();
                 // The length is computed in 64 bits and covers the gaps too: one byte at 0 and
                 // one at 0x08000000 make 134217729 bytes.
                 std::string out(static_cast<size_t>(uint64_t{self.highest()} - self.lowest() + 1), '\0');
                 self.copy(self.lowest(), out.size(), reinterpret_cast<uint8_t*>(out.data()), kErased);
                 return py::bytes(out);
             },
             "bytes(image): the bytes from the lowest to the highest data address, 0xFF in the gaps.")
        .def("copy", [](const PyImage& self) { return PyImage(self); },
             "A copy, which shares the bytes until either changes.")
        .def("__copy__", [](const PyImage& self) { return PyImage(self); })
        .def("__deepcopy__", [](const PyImage& self, const py::object&) { return PyImage(self); })
        .def(py::pickle(
            [](const PyImage& self) {
                // The order of these five items is the pickle's format, and the function below
                // reads them by position. Changing it would break pickles that exist.
                return py::make_tuple(segments_of(self), self.entry, self.entry_is_segment, self.name, self.messages);
            },
            [](const py::tuple& state) {
                if (state.size() != 5) throw std::runtime_error("not the state of a varqo.Image");
                PyImage self;
                for (const py::handle segment : state[0].cast<py::list>()) {
                    const py::tuple pair = segment.cast<py::tuple>();
                    // The segments go through the usual checks of address and type, so a damaged
                    // state raises instead of writing outside the address space.
                    put_bytes(self, address_of(pair[0], "address"), Bytes(pair[1], false));
                }
                self.entry = state[1].cast<std::optional<uint32_t>>();
                self.entry_is_segment = state[2].cast<bool>();
                self.name = state[3].cast<std::string>();
                self.messages = state[4].cast<std::vector<std::string>>();
                return self;
            }))
        .def(
            "write",
            [](PyImage& self, const py::object& address, const py::object& data) {
                put_bytes(self, address_of(address, "address"), Bytes(data, false));
            },
            py::arg("address"), py::arg("data"),
            "Puts bytes (any bytes-like object) at an address, over any that are there.")
        .def(
            "update",
            [](PyImage& self, const PyImage& other) {
                if (self.empty()) {
                    // The other's segments, sharing their bytes.
                    const std::optional<uint32_t> entry = self.entry;
                    // Assigning the other image as a whole would bring its entry point along, so
                    // this image's entry and its kind are kept aside and put back.
                    const bool segment = self.entry_is_segment;
                    static_cast<varqo::Image&>(self) = other;
                    self.entry = entry;
                    self.entry_is_segment = segment;
                    return;
                }
                // An image with data takes the segments one by one, written over what is there. If
                // memory runs out in between, the segments already written stay.
                for (size_t i = 0; i < other.segment_count(); ++i) {
                    const varqo::Image::Segment s = other.segment(i);
                    or_throw(self.write(s.address, s.bytes, static_cast<size_t>(s.size)));
                }
            },
            py::arg("other"),
            "Puts the data of `other` over these, as dict.update does: no conflicts, no\n"
            "messages; the entry point stays.")
        .def(
            "tobytes",
            [](const PyImage& self, const py::object& first, const py::object& last, const py::object& fill) {
                // Checked first, so that a wrong fill raises for an empty image too.
                const varqo::Fill f = fill_of(fill, "fill");
                // An image without data has no bounds of its own to fall back on, so the result is
                // empty. With both bounds given it goes on, and the result is nothing but fill.
                if (self.empty() && (first.is_none() || last.is_none())) return py::bytes();
                const Range r = range_of(self, first, last);
                PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(r.size()));
                if (!raw) throw py::error_already_set();
                py::bytes out = py::reinterpret_steal<py::bytes>(raw);
                uint8_t* to = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(raw));
                // A large copy gives other threads the GIL and reads from a snapshot, since they
                // may change the image meanwhile. The snapshot is declared before the release, so
                // it is destroyed after the GIL has been taken back.
                if (r.size() >= kLongWork) {
                    const varqo::Image snapshot = self;
                    py::gil_scoped_release unlocked;
                    snapshot.copy(r.first, static_cast<size_t>(r.size()), to, f);
                } else {
                    self.copy(r.first, static_cast<size_t>(r.size()), to, f);
                }
                return out;
            },
            py::arg("first") = py::none(), py::arg("last") = py::none(), py::arg("fill") = kErased,
            (std::string("The bytes from first to last (both inclusive; by default the lowest and the\n"
                         "highest address that hold data), `fill` in the gaps.\n") + kFillRule).c_str())
        .def(
            "merge",
            [](PyImage& self, const PyImage& other, const py::object& offset, const std::string& overlap) {
                std::vector<varqo::MergeInput> inputs;
                // This image goes first and unmoved, so "first" and "last" mean its bytes and the
                // other's. Both entries are copies that share bytes.
                inputs.push_back({input_name(self, "image"), self, 0});
                inputs.push_back({input_name(other, "other"), other,
                                  static_cast<int64_t>(number_of(offset, "offset", -0xFFFFFFFFll, 0xFFFFFFFFll))});
                // Raises on a conflict before `self` is changed. Earlier messages are passed in so
                // that they survive the replacement below.
                PyImage joined = merged(std::move(inputs), overlap, self.messages);
                // merged() gives back an image without a name, so the name is carried over.
                joined.name = self.name;
                self = std::move(joined);
            },
            py::arg("other"), py::arg("offset") = 0, py::arg("overlap") = "error",
            "Joins the data of `other`, each byte at its address plus `offset`, as varqo\n"
            "--merge does. Where both hold different bytes (the same byte is no conflict),\n"
            "overlap decides: \"error\" raises varqo.OverlapError naming the runs and the files\n"
            "(by their names) and changes nothing, \"first\" keeps this image's bytes, \"last\"\n"
            "takes the other's (the runs decided are told in messages). The entry point is\n"
            "this image's, or the other's when this one has none, whatever the rule. An\n"
            "offset that would move data below 0 or past 0xFFFFFFFF raises varqo.Error.")
        .def(
            "crop",
            [](PyImage& self, const py::object& first, const py::object& last) {
                // None for a bound means the end of the data on that side, through range_of.
                const Range r = range_of(self, first, last);
                or_throw(self.keep(r));
            },
            py::arg("first"), py::arg("last"), "Keeps only the data from first to last (inclusive).")
        .def(
            "exclude",
            [](PyImage& self, const py::object& first, const py::object& last) {
                const Range r = range_of(self, first, last);
                or_throw(self.erase(r));
            },
            py::arg("first"), py::arg("last"), "Drops the data from first to last (inclusive).")
        .def(
            "fill",
            [](PyImage& self, const py::object& first, const py::object& last, const py::object& value) {
                const Range r = range_of(self, first, last);
                or_throw(self.fill(r, fill_of(value, "value")));
            },
            py::arg("first") = py::none(), py::arg("last") = py::none(), py::arg("value") = kErased,
            "Every gap from first to last (inclusive; by default the lowest and the highest\n"
            "data address) becomes data of `value`: a byte, 0xFF (erased flash) unless given,\n"
            "a pattern (bytes, laid on the addresses) or a varqo.Fill.")
        .def(
            "swap",
            [](PyImage& self, const py::object& width, const py::object& first, const py::object& last,
               const py::object& fill) {
                // This lets through widths such as 3, for which the library then answers with an
                // error that is raised as ValueError; its rule is not repeated here.
                const unsigned w = static_cast<unsigned>(number_of(width, "width", 0, 8));
                // Without data there are no bounds for range_of to use and nothing to swap.
                if (self.empty()) return;
                const Range r = range_of(self, first, last);
                Said said;
                if (!varqo::swap_image_words(self, w, r, byte_of(fill, "fill"), said.report))
                    bad_value("width: " + said.report.last_error());
            },
            py::arg("width"), py::arg("first") = py::none(), py::arg("last") = py::none(), py::arg("fill") = kErased,
            "Reverses the bytes of every aligned word of `width` bytes (2, 4 or 8) that holds\n"
            "data from first to last (inclusive; by default all the data), as varqo --swap\n"
            "does. A word that the data cover only in part gets `fill`, 0xFF unless given, in\n"
            "its other bytes first, so that no byte is lost.")
        .def(
            "split",
            [](PyImage& self, const py::object& lanes, const py::object& lane, const py::object& width) {
                Said said;
                // The limits here bound each number by itself; how `lane` relates to `lanes` is
                // left to the library, whose message becomes a ValueError.
                if (!varqo::split_image_lanes(self, static_cast<unsigned>(number_of(lanes, "lanes", 1, 256)),
                                              static_cast<unsigned>(number_of(lane, "lane", 0, 255)),
                                              static_cast<unsigned>(number_of(width, "width", 1, 65536)), said.report))
                    bad_value(said.report.last_error());
            },
            py::arg("lanes"), py::arg("lane"), py::arg("width") = 1,
            "Keeps lane `lane` (0 to lanes - 1) of every `lanes` lanes of `width` bytes,\n"
            "packed from address 0, as varqo --split does: the byte of the lane at address A\n"
            "goes to (A - A % (lanes * width)) // lanes + A % width. The entry point stays.")
        .def(
            "checksum",
            [](const PyImage& self, const std::string& algorithm, const py::object& first, const py::object& last,
               const py::object& fill) {
                const varqo::ChecksumAlgorithm parsed = algorithm_of(algorithm);
                const varqo::Fill f = fill_of(fill, "fill");
                // An error and not a checksum of nothing; with both bounds given, an empty image
                // counts as all fill.
                if (self.empty() && (first.is_none() || last.is_none()))
                    bad_value("an empty image has no range of its own: give first and last");
                const Range r = range_of(self, first, last);
                // checksum_of runs without the GIL and takes an image it may change, so it gets a
                // copy. No address is passed, and nothing is stored.
                varqo::Image snapshot = self;
                return int_of_little_endian(checksum_of(snapshot, parsed, r, f, std::nullopt, varqo::ByteOrder::little));
            },
            py::arg("algorithm"), py::arg("first") = py::none(), py::arg("last") = py::none(),
            py::arg("fill") = kErased,
            (std::string("The checksum or CRC of the bytes from first to last (inclusive; by default the\n"
                         "lowest and the highest data address), as an int.\n") +
             kFillRule +
             "\nThe algorithms are those of varqo --checksum (varqo.algorithms() lists them\n"
             "with what each computes):\n" +
             algorithms_text())
                .c_str())
        .def(
            "put_checksum",
            [](PyImage& self, const std::string& algorithm, const py::object& first, const py::object& last,
               const py::object& address, const std::string& byteorder, const py::object& fill) {
                // The kind is needed below, to decide whether the address may be left out.
                const varqo::ChecksumAlgorithm parsed = algorithm_of(algorithm);
                const Range r = range_of(self, first, last);
                // lpc-vector has a place of its own, the range's start + 0x1C.
                if (address.is_none() && parsed.kind != varqo::ChecksumKind::lpc_vector)
                    throw py::type_error("put_checksum needs an address, but for lpc-vector");
                // For a range from 0x08000000 this gives 0x0800001C, the eighth 32-bit word.
                const uint32_t at = address.is_none() ? static_cast<uint32_t>(uint64_t{r.first} + 0x1C)
                                                      : address_of(address, "address");
                const varqo::ByteOrder order = order_of(byteorder, "byteorder");
                // Computed over a snapshot without the GIL; only the value's
                // bytes are then put into the image.
                varqo::Image work = self;
                // The library stores the value into `work`, in the byte order asked for, while the
                // returned bytes serve for the int.
                const std::vector<uint8_t> value = checksum_of(work, parsed, r, fill_of(fill, "fill"), at, order);
                std::vector<uint8_t> stored(value.size());
                // Reads the stored bytes back from the copy, so the layout for `order` is decided
                // in the library alone.
                work.copy(at, stored.size(), stored.data(), 0);
                // Writes just those bytes. Assigning `work` as a whole would undo changes that
                // another thread made to the image while the GIL was released.
                or_throw(self.write(at, stored.data(), stored.size()));
                return int_of_little_endian(value);
            },
            py::arg("algorithm"), py::arg("first"), py::arg("last"), py::arg("address") = py::none(),
            py::arg("byteorder") = "little", py::arg("fill") = kErased,
            (std::string("Computes the checksum of first to last and stores it at `address` in `byteorder`\n"
                         "(\"little\" or \"big\"); its own bytes, where they lie in the range, are left out\n"
                         "(in a sum of words they count as zeros). Returns the value. lpc-vector sums the\n"
                         "range's first seven little-endian 32-bit words and stores minus their sum at\n"
                         "first + 0x1C, the address it takes without one (given, it must be that).\n") +
             kFillRule)
                .c_str())
        .def("put", &put_into, py::arg("address"), py::arg("value"), py::arg("overlap") = "error",
             R"(Puts a value at `address`, as varqo --put does: bytes-like as they are, or a str
as --put takes it after its address: "u8:N", "u16le:N" ... "u64be:N" (N decimal,
or hexadecimal after 0x), "bytes:DEADBEEF", "str:TEXT", "strz:TEXT" (with a NUL
after it), "file:PATH" (the file's bytes), "length:RANGE[:FORM]" (the count of
bytes from the first to the last data byte inside RANGE, FIRST-LAST or
FIRST+SIZE in hexadecimal, as FORM, u32le unless given) or "time[:FORM]"
(seconds since 1970: SOURCE_DATE_EPOCH where it is set, else the clock).
Where the image holds other bytes there, `overlap` decides as in merge():
"error" raises varqo.OverlapError (its runs name "the image" and "the bytes at
08000200H") and changes nothing, "first" keeps the image's bytes, "last" puts
the value over them (the runs decided are told in messages). A value that is
not one --put takes raises ValueError; one that would pass 0xFFFFFFFF
varqo.Error, a file that cannot be read OSError.)")
        .def("align", &align_runs, py::arg("n"), py::arg("first") = py::none(), py::arg("last") = py::none(),
             py::arg("fill") = kErased,
             R"(Extends every run of data down and up to multiples of `n` (a power of two)
with `fill`, as varqo --align does; runs that then touch become one. With
`first` or `last` (inclusive; 0 and 0xFFFFFFFF unless given), only the runs
in that range, and never past it. `fill` is a byte, 0xFF (erased flash) unless
given, a pattern (bytes, laid on the addresses) or a varqo.Fill.)")
        .def(
            "save",
            [](PyImage& self, const py::object& path, std::optional<std::string> format, bool sparse,
               const py::object& record_size, const py::object& srec_type, const py::object& hex_address_bits,
               const std::string& hex_count, const py::object& entry, const py::object& word, const std::string& endian,
               bool word_addresses, const py::object& line_length, const py::object& remap, const py::object& fill,
               const py::object& first, const py::object& last, const py::object& threads, bool warn_) {
                // The settings are checked before save() is entered, so a wrong keyword leaves the
                // file alone. WriteKeywords is filled by position, and its first five members have
                // the same type: two swapped there would compile without a word.
                save(self, path, format,
                     write_options(self, sparse, record_size, srec_type, entry, word, endian, line_length, remap,
                                   WriteKeywords{fill, first, last, threads, hex_address_bits, hex_count,
                                                 word_addresses, warn_}));
            },
            py::arg("path"), py::arg("format") = py::none(), py::kw_only(), py::arg("sparse") = true,
            py::arg("record_size") = py::none(), py::arg("srec_type") = py::none(), py::arg("hex_address_bits") = 32,
            py::arg("hex_count") = "bytes", py::arg("entry") = false, py::arg("word") = 1, py::arg("endian") = "big",
            py::arg("word_addresses") = false, py::arg("line_length") = 16, py::arg("remap") = 0,
            py::arg("fill") = kErased, py::arg("first") = py::none(), py::arg("last") = py::none(),
            py::arg("threads") = 0, py::arg("warn") = true,
            (std::string(
                 "Writes the image to a file (str or os.PathLike), in `format` or by the file's\n"
                 "extension, as the command line writes it. The file takes the place of one that\n"
                 "is there only once it is complete. Intel HEX and S-record output holds records\n"
                 "for the data alone when `sparse` (else every byte of the span), `record_size`\n"
                 "data bytes each (1 to 255, 16 by default), S-records of `srec_type` (1, 2 or 3;\n"
                 "by default the narrowest that fits), a start record only when `entry` is True\n"
                 "(the image's entry point) or an address, and `remap` added to every address.\n"
                 "Intel HEX addresses have `hex_address_bits` (16: no extended address records,\n"
                 "20: 02 records, 32: 04 records, the default), and `hex_count` \"words\" makes the\n"
                 "record lengths count 2-byte words. `word` (1, 2, 4, 8 or 16 bytes) and `endian`\n"
                 "(\"big\" or \"little\") lay out the words of Verilog memory, MIF, COE and MEM\n"
                 "files; with `word_addresses`, the addresses of Intel HEX and S-records count\n"
                 "words of `word` (2 or 4) bytes, each word's bytes in `endian` order, as DSPs\n"
                 "have them. `line_length` is the values of each line of text.\n"
                 "The span is from `first` (0 unless given) to `last` (the last data byte unless\n"
                 "given); `fill` is what every gap in it holds: a byte, 0xFF (erased flash)\n"
                 "unless given, a pattern (bytes, laid on the addresses) or a varqo.Fill.\n"
                 "Large outputs are formatted on `threads` threads (0: as many as the process may\n"
                 "run on, at most 5; else at most 64).\n"
                 "Warnings are said through the warnings module (unless warn=False) and kept in\n"
                 "messages.\n") +
             formats_text(false))
                .c_str())
        .def(
            "dumps",
            [](PyImage& self, const std::string& format, bool sparse, const py::object& record_size,
               const py::object& srec_type, const py::object& hex_address_bits, const std::string& hex_count,
               const py::object& entry, const py::object& word, const std::string& endian, bool word_addresses,
               const py::object& line_length, const py::object& remap, const py::object& fill, const py::object& first,
               const py::object& last, const py::object& threads, bool warn_) {
                // Builds the settings as save does, so the two methods accept the same keywords; a
                // new one has to be added to both signatures and both lists of arguments.
                return dumps(self, format,
                             write_options(self, sparse, record_size, srec_type, entry, word, endian, line_length,
                                           remap,
                                           WriteKeywords{fill, first, last, threads, hex_address_bits, hex_count,
                                                         word_addresses, warn_}));
            },
            py::arg("format"), py::kw_only(), py::arg("sparse") = true, py::arg("record_size") = py::none(),
            py::arg("srec_type") = py::none(), py::arg("hex_address_bits") = 32, py::arg("hex_count") = "bytes",
            py::arg("entry") = false, py::arg("word") = 1, py::arg("endian") = "big",
            py::arg("word_addresses") = false, py::arg("line_length") = 16, py::arg("remap") = 0,
            py::arg("fill") = kErased, py::arg("first") = py::none(), py::arg("last") = py::none(),
            py::arg("threads") = 0, py::arg("warn") = true,
            "The image as save() writes it, as bytes, with the same settings.");

    m.def(
        "load",
        [](const py::object& path, std::optional<std::string> format, bool ignore_checksums, bool accept_truncated,
           const std::string& overlap, const py::object& bits, const py::object& word, const std::string& endian,
           bool word_addresses, const py::object& sections, const py::object& no_sections, const py::object& fill,
           const py::object& threads, bool warn_) {
            // ReadKeywords is filled by position as well: fill, threads, sections and no_sections
            // have one type, so their order must follow the struct.
            return load(path, format,
                        read_options(ignore_checksums, accept_truncated, overlap, bits, word, endian,
                                     ReadKeywords{fill, threads, sections, no_sections, word_addresses, warn_}));
        },
        py::arg("path"), py::arg("format") = py::none(), py::kw_only(), py::arg("ignore_checksums") = false,
        py::arg("accept_truncated") = false, py::arg("overlap") = "error", py::arg("bits") = 8, py::arg("word") = 1,
        py::arg("endian") = "big", py::arg("word_addresses") = false, py::arg("sections") = py::none(),
        py::arg("no_sections") = py::none(), py::arg("fill") = py::none(), py::arg("threads") = 0,
        py::arg("warn") = true,
        (std::string("Reads a file (str or os.PathLike; \"-\" is standard input) into an Image, in\n"
                     "`format` or by its extension (raw binary when it names none), as the command\n"
                     "line reads it: records whose checksum is wrong taken as they stand when\n"
                     "`ignore_checksums`, a record file that ends before its end record read as far as\n"
                     "it goes when `accept_truncated`, records that give one address different bytes\n"
                     "decided by `overlap` (\"error\", \"first\" or \"last\", as in merge()), `bits`\n"
                     "(1 to 16) bits a value of a decimal table, `word` bytes (1, 2, 4, 8 or 16) a word\n"
                     "of a Verilog memory file (or a group of a dump) in `endian` order. With\n"
                     "`word_addresses`, the addresses of Intel HEX and S-records count words of\n"
                     "`word` (2 or 4) bytes, each word's bytes in `endian` order. An ELF file gives\n"
                     "only the sections that match a name or glob of `sections` (a list, all by\n"
                     "default) and none of `no_sections` ([\".eeprom\", \".fuse\"]); other formats\n"
                     "leave them out. With `fill` (a byte, a pattern or a varqo.Fill), every gap from\n"
                     "the lowest to the highest data address becomes data of it. Large record files\n"
                     "are read on `threads` threads (0: as many as the process may run on, at most\n"
                     "5; else at most 64).\n"
                     "A file that cannot be opened raises OSError, a fault in it varqo.FormatError\n"
                     "with the line it is on; warnings go through the warnings module (unless\n"
                     "warn=False) and are kept in the image's messages.\n") +
         formats_text(true))
            .c_str());
    m.def(
        "parse",
        [](const py::object& data, const std::string& format, bool ignore_checksums, bool accept_truncated,
           const std::string& overlap, const py::object& bits, const py::object& word, const std::string& endian,
           bool word_addresses, const py::object& sections, const py::object& no_sections, const py::object& fill,
           const py::object& threads, bool warn_, const std::string& name) {
            // The same settings as for load(), with the name passed on for the messages.
            return parse(data, format,
                         read_options(ignore_checksums, accept_truncated, overlap, bits, word, endian,
                                      ReadKeywords{fill, threads, sections, no_sections, word_addresses, warn_}),
                         name);
        },
        py::arg("data"), py::arg("format"), py::kw_only(), py::arg("ignore_checksums") = false,
        py::arg("accept_truncated") = false, py::arg("overlap") = "error", py::arg("bits") = 8, py::arg("word") = 1,
        py::arg("endian") = "big", py::arg("word_addresses") = false, py::arg("sections") = py::none(),
        py::arg("no_sections") = py::none(), py::arg("fill") = py::none(), py::arg("threads") = 0,
        py::arg("warn") = true, py::arg("name") = "bytes",
        "Reads bytes (any bytes-like object, or a str) in `format` into an Image, with the\n"
        "settings of load(); `name` stands for them in messages. A fault raises\n"
        "varqo.FormatError.");
    m.def(
        "merge",
        [](const py::args& args, const std::string& overlap) {
            std::vector<varqo::MergeInput> inputs;
            for (const py::handle item : args) {
                int64_t offset = 0;
                py::object one = py::reinterpret_borrow<py::object>(item);
                // A tuple alone is taken as a pair; a list is refused below as not being an image.
                if (py::isinstance<py::tuple>(item)) {
                    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                    if (pair.size() != 2) throw py::type_error("an input is an Image or a pair (Image, offset)");
                    one = pair[0];
                    // Offsets may be negative, to move data down. Whether the moved data still fit
                    // is found in the merge.
                    offset = number_of(pair[1], "offset", -0xFFFFFFFFll, 0xFFFFFFFFll);
                }
                if (!py::isinstance<PyImage>(one)) throw py::type_error("an input is an Image or a pair (Image, offset)");
                const PyImage& input = one.cast<const PyImage&>();
                // An image without a name is called by its place, counted from 1: the vector holds
                // one less at this point, hence the + 1. The image is copied in, sharing its
                // bytes.
                inputs.push_back({input_name(input, "input " + std::to_string(inputs.size() + 1)), input, offset});
            }
            return merged(std::move(inputs), overlap, {});
        },
        py::kw_only(), py::arg("overlap") = "error",
        "Merges images as varqo --merge does its files: merge(a, (b, 0x08004000), c,\n"
        "overlap=\"error\"), each an Image or a pair (Image, offset), in order. Returns the\n"
        "new Image. Where inputs hold different bytes, overlap decides as in Image.merge;\n"
        "under \"error\" varqo.OverlapError names each run and the files (by their names)\n"
        "that give it, as the command line does. An offset that would move data below 0\n"
        "or past 0xFFFFFFFF raises varqo.Error. The entry point is the first that an\n"
        "input gives.");
    m.def(
        "join",
        [](const py::iterable& lanes, const py::object& width) {
            std::vector<varqo::Image> each;
            for (const py::handle lane : lanes) {
                if (!py::isinstance<PyImage>(lane)) throw py::type_error("each lane is an Image");
                // Keeps the varqo::Image part of each lane, sharing bytes, so the work below does
                // not depend on the Python objects.
                each.push_back(lane.cast<const PyImage&>());
            }
            // The upper limit is the one that split() has for `lanes`.
            if (each.empty() || each.size() > 256) bad_value("join takes 1 to 256 lanes, not " + std::to_string(each.size()));
            const unsigned w = static_cast<unsigned>(number_of(width, "width", 1, 65536));
            Said said;
            varqo::Image joined;
            bool done;
            {
                // The lanes and the result are C++ objects of this call, so other threads may run;
                // a join has no cancel flag and goes to its end.
                py::gil_scoped_release unlocked;
                done = varqo::join_image_lanes(each, w, joined, said.report);
            }
            if (!done) {
                if (said.out_of_memory()) throw std::bad_alloc();
                fail(said.report.last_error());
            }
            return PyImage(std::move(joined), "");
        },
        py::arg("lanes"), py::arg("width") = 1,
        "The images of a ROM set's lanes interleaved into one, in `width`-byte pieces, as\n"
        "varqo --join does: lane k's byte at address B goes to (B // width) * n * width +\n"
        "k * width + B % width for n lanes. The first lane's entry point is the image's.\n"
        "Raises varqo.Error when data would pass 0xFFFFFFFF.");
    m.def("_intelhex_census", &intelhex_census, py::arg("data"));
    m.def("_intelhex_file", &intelhex_file, py::arg("image"), py::arg("byte_count"), py::arg("entry"),
          py::arg("segment"), py::arg("path"));
}
