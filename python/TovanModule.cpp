// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Python module `tovan`: compress, decompress, info and section_page_budget
// over libtovan.
// Inputs are any object with the buffer protocol; the library runs with the
// GIL released, so threads decode in parallel. Arguments are parsed here,
// before pybind11's overload matching sees them, so that a wrong argument
// gets a short TypeError or ValueError that never quotes the data.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "tovan/tovan.h"

namespace py = pybind11;

namespace {

// The tool's limit on worker threads.
constexpr long long MAX_THREADS = 1024;
constexpr size_t DEFAULT_MAX_OUTPUT = size_t{1} << 30;

[[noreturn]] void Raise(PyObject* Type, const std::string& Message) {
  PyErr_SetString(Type, Message.c_str());
  throw py::error_already_set();
}

std::string TypeName(PyObject* Object) { return Py_TYPE(Object)->tp_name; }

// Parses (data, *options) as a Python function of that signature would;
// Values receive borrowed references, null where an argument is absent.
void ParseArguments(const py::args& Args, const py::kwargs& Kwargs, const char* Format,
                    const char* const* Names, PyObject** Values, size_t Count) {
  // PyArg_ParseTupleAndKeywords takes its pointers as varargs.
  for (size_t Index = 0; Index < Count; Index++) {
    Values[Index] = nullptr;
  }
  int Parsed = 0;
  auto* Keywords = const_cast<char**>(Names);
  switch (Count) {
    case 1:
      Parsed = PyArg_ParseTupleAndKeywords(Args.ptr(), Kwargs.ptr(), Format, Keywords, &Values[0]);
      break;
    case 2:
      Parsed = PyArg_ParseTupleAndKeywords(Args.ptr(), Kwargs.ptr(), Format, Keywords, &Values[0],
                                           &Values[1]);
      break;
    case 3:
      Parsed = PyArg_ParseTupleAndKeywords(Args.ptr(), Kwargs.ptr(), Format, Keywords, &Values[0],
                                           &Values[1], &Values[2]);
      break;
    default:
      Parsed = PyArg_ParseTupleAndKeywords(Args.ptr(), Kwargs.ptr(), Format, Keywords, &Values[0],
                                           &Values[1], &Values[2], &Values[3], &Values[4],
                                           &Values[5], &Values[6]);
      break;
  }
  if (Parsed == 0) {
    throw py::error_already_set();
  }
}

bool Flag(PyObject* Value) {
  if (Value == nullptr) {
    return false;
  }
  const int Truth = PyObject_IsTrue(Value);
  if (Truth < 0) {
    throw py::error_already_set();
  }
  return Truth != 0;
}

// An int argument in [Low, High]; its value is quoted only when it is small.
long long IntegerIn(PyObject* Value, const char* Name, long long Low, long long High,
                    const std::string& Range) {
  if (!PyLong_Check(Value) || PyBool_Check(Value)) {
    Raise(PyExc_TypeError,
          std::string(Name) + " must be an int (" + Range + "), not " + TypeName(Value));
  }
  int Overflow = 0;
  const long long Number = PyLong_AsLongLongAndOverflow(Value, &Overflow);
  if (Overflow != 0) {
    Raise(PyExc_ValueError, std::string(Name) + " is out of range: " + Range);
  }
  if (Number < Low || Number > High) {
    Raise(PyExc_ValueError,
          std::string(Name) + " " + std::to_string(Number) + " is out of range: " + Range);
  }
  return Number;
}

// "fast" or "best", or an int as zlib takes it: 1 to 5 fast, 6 to 9 best.
int LevelOf(PyObject* Value) {
  constexpr const char* CHOICES = "'fast', 'best', or 1 to 9 (1-5 fast, 6-9 best)";
  if (Value == nullptr) {
    return TOVAN_LEVEL_BEST;
  }
  if (PyUnicode_Check(Value)) {
    if (PyUnicode_CompareWithASCIIString(Value, "fast") == 0) {
      return TOVAN_LEVEL_FAST;
    }
    if (PyUnicode_CompareWithASCIIString(Value, "best") == 0) {
      return TOVAN_LEVEL_BEST;
    }
    Raise(PyExc_ValueError, std::string("level must be ") + CHOICES);
  }
  if (!PyLong_Check(Value) || PyBool_Check(Value)) {
    Raise(PyExc_TypeError, std::string("level must be ") + CHOICES + ", not " + TypeName(Value));
  }
  return IntegerIn(Value, "level", 1, 9, CHOICES) <= 5 ? TOVAN_LEVEL_FAST : TOVAN_LEVEL_BEST;
}

size_t MaxOutputOf(PyObject* Value) {
  if (Value == nullptr) {
    return DEFAULT_MAX_OUTPUT;
  }
  if (!PyLong_Check(Value) || PyBool_Check(Value)) {
    Raise(PyExc_TypeError, "max_output must be an int (bytes), not " + TypeName(Value));
  }
  const size_t Limit = PyLong_AsSize_t(Value);
  if (Limit == static_cast<size_t>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    Raise(PyExc_ValueError, "max_output is out of range: 0 to " + std::to_string(SIZE_MAX));
  }
  return Limit;
}

// A contiguous read-only view of a buffer-protocol object, held (and the
// object pinned) for as long as the view lives.
class InputView {
 public:
  explicit InputView(PyObject* Object) {
    if (!PyObject_CheckBuffer(Object)) {
      Raise(PyExc_TypeError, "data must be a bytes-like object, not " + TypeName(Object));
    }
    if (PyObject_GetBuffer(Object, &View, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ~InputView() { PyBuffer_Release(&View); }
  InputView(const InputView&) = delete;
  InputView& operator=(const InputView&) = delete;
  const void* Data() const { return View.buf; }
  size_t Size() const { return static_cast<size_t>(View.len); }

 private:
  Py_buffer View;
};

// Raises tovan.Error carrying the result, the module's status, the reason
// and, when the input looks like the other kind, a hint naming the option
// that reads it as such.
[[noreturn]] void RaiseError(tovan_result Result, const tovan_details* Details, bool Raw) {
  const py::object ErrorType = py::module_::import("tovan").attr("Error");
  std::string Message = tovan_result_string(Result);
  py::object Status = py::none();
  py::object Hint = py::none();
  std::string Reason;
  if (Details != nullptr) {
    Reason = Details->reason;
    if (Details->status_name != nullptr) {
      Status = py::str(Details->status_name);
    }
    if (Details->looks_like_other_kind != 0) {
      Hint = py::str(Raw ? "this looks like a compression section; decode it without raw=True"
                         : "this looks like a bare stream (its CompressedSize matches the data); "
                           "give raw=True to decode it as one");
    }
  }
  if (!Reason.empty()) {
    Message += ": " + Reason;
  }
  if (!Status.is_none()) {
    Message += " (" + Status.cast<std::string>() + ")";
  }
  if (!Hint.is_none()) {
    Message += "; hint: " + Hint.cast<std::string>();
  }
  py::object Error = ErrorType(Message);
  Error.attr("result") = static_cast<int>(Result);
  Error.attr("status") = Status;
  Error.attr("reason") = Reason;
  Error.attr("hint") = Hint;
  PyErr_SetObject(ErrorType.ptr(), Error.ptr());
  throw py::error_already_set();
}

// A bytes object of Size bytes for the library to fill.
py::bytes NewBytes(size_t Size) {
  PyObject* Object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(Size));
  if (Object == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::bytes>(Object);
}

char* BytesData(py::bytes& Bytes) { return PyBytes_AS_STRING(Bytes.ptr()); }

py::bytes Shrunk(py::bytes Bytes, size_t Size) {
  PyObject* Object = Bytes.release().ptr();
  if (_PyBytes_Resize(&Object, static_cast<Py_ssize_t>(Size)) != 0) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::bytes>(Object);
}

// Between chunks, on the calling thread: runs pending signal handlers, so
// that Ctrl-C stops a long call; an exception they raise stays set and the
// call ends with it.
int CheckSignals(void*, size_t, size_t) {
  const py::gil_scoped_acquire Locked;
  return PyErr_CheckSignals() != 0 ? 1 : 0;
}

py::bytes Compress(const py::args& Args, const py::kwargs& Kwargs) {
  static const char* const NAMES[] = {"data",     "level",   "raw",   "store",
                                      "extended", "threads", "crc32", nullptr};
  PyObject* Values[7];
  ParseArguments(Args, Kwargs, "O|OOOOOO:compress", NAMES, Values, 7);
  const int Level = LevelOf(Values[1]);
  const bool Raw = Flag(Values[2]);
  const bool Store = Flag(Values[3]);
  const bool Extended = Flag(Values[4]);
  const long long Threads = Values[5] == nullptr
                                ? 0
                                : IntegerIn(Values[5], "threads", 0, MAX_THREADS,
                                            "0 (one per core) to " + std::to_string(MAX_THREADS));
  const bool Crc32 = Flag(Values[6]);
  if (Raw && (Store || Extended || Crc32)) {
    Raise(PyExc_ValueError, "raw=True writes a bare stream, which has no section header");
  }
  const InputView Input(Values[0]);
  tovan_compress_options Options = TOVAN_COMPRESS_OPTIONS_INIT;
  Options.level = Level;
  Options.threads = static_cast<unsigned>(Threads);
  Options.flags = (Store ? TOVAN_SECTION_STORE : 0u) | (Extended ? TOVAN_SECTION_EXTENDED : 0u) |
                  (Crc32 ? TOVAN_SECTION_CRC32 : 0u);
  Options.progress = CheckSignals;
  const size_t Bound =
      Raw ? tovan_compress_bound(Input.Size()) : tovan_compress_section_bound(Input.Size());
  // Input the format's 32-bit sizes cannot hold has no bound to allocate.
  if (Bound == SIZE_MAX) {
    RaiseError(TOVAN_ERROR_INPUT_TOO_LARGE, nullptr, Raw);
  }
  py::bytes Output = NewBytes(Bound);
  char* Out = BytesData(Output);
  size_t Size = 0;
  tovan_result Result;
  {
    py::gil_scoped_release Unlocked;
    Result =
        tovan_compress_ex(Input.Data(), Input.Size(), Out, Bound, &Size, Raw ? 0 : 1, &Options);
  }
  if (Result == TOVAN_ERROR_CANCELLED && PyErr_Occurred() != nullptr) {
    throw py::error_already_set();
  }
  if (Result != TOVAN_OK) {
    RaiseError(Result, nullptr, Raw);
  }
  return Shrunk(std::move(Output), Size);
}

// Decodes through the allocating call, which checks the limit first and
// reports every refusal with its details; used for input refused before
// its output size is known.
py::bytes DecompressAllocated(const void* In, size_t InSize, bool Raw, size_t MaxOutput) {
  void* Out = nullptr;
  size_t Size = 0;
  tovan_details Details;
  tovan_result Result;
  {
    py::gil_scoped_release Unlocked;
    Result = Raw ? tovan_decompress_alloc(In, InSize, MaxOutput, &Out, &Size, &Details)
                 : tovan_decompress_section_alloc(In, InSize, MaxOutput, &Out, &Size, &Details);
  }
  if (Result != TOVAN_OK) {
    RaiseError(Result, &Details, Raw);
  }
  PyObject* Object =
      PyBytes_FromStringAndSize(static_cast<const char*>(Out), static_cast<Py_ssize_t>(Size));
  tovan_free(Out);
  if (Object == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::bytes>(Object);
}

// One section or stream at In.
py::bytes DecompressOne(const void* In, size_t InSize, bool Raw, size_t MaxOutput) {
  tovan_info Info;
  const tovan_result Headers = Raw ? tovan_stream_info(In, InSize, &Info, nullptr)
                                   : tovan_section_info(In, InSize, &Info, nullptr);
  if (Headers != TOVAN_OK || Info.output_size > MaxOutput) {
    return DecompressAllocated(In, InSize, Raw, MaxOutput);
  }
  // The output size is known: decoded straight into the bytes object that
  // is returned.
  py::bytes Output = NewBytes(Info.output_size);
  char* Out = BytesData(Output);
  size_t Size = 0;
  tovan_details Details;
  tovan_result Result;
  {
    py::gil_scoped_release Unlocked;
    Result = Raw ? tovan_decompress(In, InSize, Out, Info.output_size, &Size, &Details)
                 : tovan_decompress_section(In, InSize, Out, Info.output_size, &Size, &Details);
  }
  if (Result != TOVAN_OK) {
    RaiseError(Result, &Details, Raw);
  }
  // Fewer bytes than the headers declare: the contents were a CRC32
  // section, or another thread changed the buffer in between.
  return Size == Info.output_size ? Output : Shrunk(std::move(Output), Size);
}

// Decoding is one call into the module's code per section, which runs to
// its end: it cannot stop for a signal midway, and max_output bounds how
// long it runs. Sections back to back are decoded in turn and their
// outputs joined, as the tool writes them; trailing garbage raises, where
// the tool exits with a warning.
py::bytes Decompress(const py::args& Args, const py::kwargs& Kwargs) {
  static const char* const NAMES[] = {"data", "raw", "max_output", nullptr};
  PyObject* Values[3];
  ParseArguments(Args, Kwargs, "O|OO:decompress", NAMES, Values, 3);
  const bool Raw = Flag(Values[1]);
  const size_t MaxOutput = MaxOutputOf(Values[2]);
  const InputView Input(Values[0]);
  if (Raw) {
    return DecompressOne(Input.Data(), Input.Size(), true, MaxOutput);
  }
  const auto* Bytes = static_cast<const uint8_t*>(Input.Data());
  py::list Outputs;
  size_t Offset = 0;
  size_t Total = 0;
  for (;;) {
    const size_t Left = Input.Size() - Offset;
    const py::bytes Output = DecompressOne(Bytes + Offset, Left, false, MaxOutput - Total);
    Total += static_cast<size_t>(PyBytes_GET_SIZE(Output.ptr()));
    Outputs.append(Output);
    size_t Next = 0;
    int Follows = TOVAN_FOLLOWS_NOTHING;
    tovan_details Details;
    const tovan_result Result = tovan_section_next(Bytes + Offset, Left, &Next, &Follows, &Details);
    if (Result != TOVAN_OK) {
      RaiseError(Result, &Details, false);
    }
    if (Follows == TOVAN_FOLLOWS_GARBAGE) {
      RaiseError(TOVAN_ERROR_DATA, &Details, false);
    }
    if (Follows == TOVAN_FOLLOWS_NOTHING) {
      break;
    }
    Offset += Next;
  }
  if (Outputs.size() == 1) {
    return Outputs[0].cast<py::bytes>();
  }
  return py::bytes("").attr("join")(Outputs).cast<py::bytes>();
}

py::dict Info(const py::args& Args, const py::kwargs& Kwargs) {
  static const char* const NAMES[] = {"data", "raw", nullptr};
  PyObject* Values[2];
  ParseArguments(Args, Kwargs, "O|O:info", NAMES, Values, 2);
  const bool Raw = Flag(Values[1]);
  const InputView Input(Values[0]);
  tovan_info Fields;
  tovan_details Details;
  const tovan_result Result =
      Raw ? tovan_stream_info(Input.Data(), Input.Size(), &Fields, &Details)
          : tovan_section_info(Input.Data(), Input.Size(), &Fields, &Details);
  if (Result != TOVAN_OK) {
    RaiseError(Result, &Details, Raw);
  }
  py::dict Dict;
  Dict["format"] = Raw ? "stream" : "section";
  if (!Raw) {
    Dict["extended"] = Fields.extended != 0;
    Dict["header_size"] = Fields.header_size;
    Dict["section_size"] = Fields.section_size;
    Dict["section_type"] = Fields.section_type;
    Dict["compression_type"] = Fields.compression_type;
    Dict["uncompressed_length"] = Fields.uncompressed_length;
    Dict["payload_size"] = Fields.payload_size;
  }
  if (Fields.has_stream_header) {
    Dict["compressed_size"] = Fields.compressed_size;
    Dict["decoded_size"] = Fields.decoded_size;
  }
  Dict["output_size"] = Fields.output_size;
  return Dict;
}

// The pages the module claims to decode a section declaring output_size
// bytes; a size of more than 64 bits is refused, as the C call cannot take it.
unsigned int SectionPageBudget(const py::args& Args, const py::kwargs& Kwargs) {
  static const char* const NAMES[] = {"output_size", nullptr};
  PyObject* Values[1];
  ParseArguments(Args, Kwargs, "O:section_page_budget", NAMES, Values, 1);
  PyObject* const Value = Values[0];
  if (!PyLong_Check(Value) || PyBool_Check(Value)) {
    Raise(PyExc_TypeError, "output_size must be an int (bytes), not " + TypeName(Value));
  }
  const unsigned long long Size = PyLong_AsUnsignedLongLong(Value);
  if (Size == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    Raise(PyExc_ValueError, "output_size is out of range: 0 to " + std::to_string(UINT64_MAX));
  }
  return tovan_section_page_budget(Size);
}

}  // namespace

PYBIND11_MODULE(tovan, Module) {
  // The signatures are written into the docstrings (and python/tovan.pyi),
  // as the functions take their arguments unparsed.
  py::options Options;
  Options.disable_function_signatures();
  Module.doc() =
      "UEFI standard compression and PI compression sections, decoded by the decompression "
      "PEIM's own code (libtovan).";
  Module.attr("__version__") = tovan_version_string();

  PyObject* Error = PyErr_NewExceptionWithDoc(
      "tovan.Error",
      "Raised for refused input and failed calls. Attributes: result (the libtovan result "
      "code), status (the module's EFI_STATUS name, or None when it did not run), reason, and "
      "hint (how to read input that looks like the other kind, or None).",
      PyExc_ValueError, nullptr);
  if (Error == nullptr) {
    throw py::error_already_set();
  }
  Module.attr("Error") = py::reinterpret_steal<py::object>(Error);
  // The result codes that Error.result takes.
  const std::pair<const char*, tovan_result> Results[] = {
      {"ERROR_DATA", TOVAN_ERROR_DATA},
      {"ERROR_OUTPUT_TOO_SMALL", TOVAN_ERROR_OUTPUT_TOO_SMALL},
      {"ERROR_ARGUMENT", TOVAN_ERROR_ARGUMENT},
      {"ERROR_MEMORY", TOVAN_ERROR_MEMORY},
      {"ERROR_INPUT_TOO_LARGE", TOVAN_ERROR_INPUT_TOO_LARGE},
      {"ERROR_LIMIT", TOVAN_ERROR_LIMIT},
      {"ERROR_INTERNAL", TOVAN_ERROR_INTERNAL},
      {"ERROR_CANCELLED", TOVAN_ERROR_CANCELLED},
      {"ERROR_CHECKSUM", TOVAN_ERROR_CHECKSUM},
  };
  for (const auto& [Name, Value] : Results) {
    Module.attr(Name) = static_cast<int>(Value);
  }

  Module.def("compress", &Compress,
             "compress(data, level='best', raw=False, store=False, extended=False, threads=0, "
             "crc32=False)\n\n"
             "Compresses data into a compression section (standard compression, or with "
             "store=True not compressed; extended=True for the 13-byte header; crc32=True puts "
             "the data in a CRC32 section first, which decompress checks), or with raw=True "
             "into a bare stream. level is 'fast' or 'best', or an int as zlib takes it: 1 to 5 "
             "fast, 6 to 9 best. threads is the number of worker threads, 0 (one per core) to "
             "1024; the bytes returned are the same for any number. Ctrl-C stops it between "
             "256 KiB chunks.");
  Module.def("decompress", &Decompress,
             "decompress(data, raw=False, max_output=1 << 30)\n\n"
             "Decodes a compression section (or with raw=True a bare stream) with the module's "
             "own code; sections back to back (each on a 4-byte boundary, padded with 0x00 or "
             "0xFF) are decoded in turn and joined, and other bytes after them raise "
             "tovan.Error. A CRC32 section inside is checked and removed (result ERROR_CHECKSUM "
             "when it does not match). An output above max_output bytes in all is refused "
             "before anything is allocated. One call into the module's code per section: it "
             "runs to its end.");
  Module.def("info", &Info,
             "info(data, raw=False)\n\n"
             "The header fields of a section (or with raw=True a bare stream), without decoding. "
             "Raises tovan.Error for input that decompress refuses from its headers alone.");
  Module.def("section_page_budget", &SectionPageBudget,
             "section_page_budget(output_size)\n\n"
             "The most 4096-byte pages the module allocates from the PEI page allocator to "
             "decode a section declaring output_size bytes of output (info's output_size): the "
             "decoder's scratch and the output buffer. A size above 0xFFFFFFFF, which no section "
             "declares, gives the largest budget; a negative size or one above 64 bits raises "
             "ValueError.");
}
