// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Python module `tovan`: compress, decompress and info over libtovan.
// Inputs are any object with the buffer protocol; the library runs with the
// GIL released, so threads decode in parallel.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdio>
#include <string>
#include <utility>

#include "tovan/tovan.h"

namespace py = pybind11;

namespace {

// A contiguous read-only view of a buffer-protocol object, held (and the
// object pinned) for as long as the view lives.
class InputView {
 public:
  explicit InputView(const py::object& Object) {
    if (PyObject_GetBuffer(Object.ptr(), &View, PyBUF_SIMPLE) != 0) {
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

// Raises tovan.Error carrying the result, the module's status and the reason.
[[noreturn]] void RaiseError(tovan_result Result, const tovan_details* Details) {
  const py::object ErrorType = py::module_::import("tovan").attr("Error");
  std::string Message = tovan_result_string(Result);
  py::object Status = py::none();
  std::string Reason;
  if (Details != nullptr) {
    Reason = Details->reason;
    if (Details->status_name != nullptr) {
      Status = py::str(Details->status_name);
    }
  }
  if (!Reason.empty()) {
    Message += ": " + Reason;
  }
  if (!Status.is_none()) {
    Message += " (" + Status.cast<std::string>() + ")";
  }
  py::object Error = ErrorType(Message);
  Error.attr("result") = static_cast<int>(Result);
  Error.attr("status") = Status;
  Error.attr("reason") = Reason;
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

py::bytes Compress(const py::object& Data, const std::string& Level, bool Raw, bool Store,
                   bool Extended, long long Threads) {
  int LevelNumber;
  if (Level == "fast") {
    LevelNumber = TOVAN_LEVEL_FAST;
  } else if (Level == "best") {
    LevelNumber = TOVAN_LEVEL_BEST;
  } else {
    throw py::value_error("level must be 'fast' or 'best', not '" + Level + "'");
  }
  if (Raw && (Store || Extended)) {
    throw py::value_error("raw=True writes a bare stream, which has no section header");
  }
  if (Threads < 0 || static_cast<unsigned long long>(Threads) > UINT_MAX) {
    throw py::value_error("threads must be 0 (one per core) or a positive count, not " +
                          std::to_string(Threads));
  }
  const InputView Input(Data);
  tovan_compress_options Options = TOVAN_COMPRESS_OPTIONS_INIT;
  Options.level = LevelNumber;
  Options.threads = static_cast<unsigned>(Threads);
  Options.flags = (Store ? TOVAN_SECTION_STORE : 0u) | (Extended ? TOVAN_SECTION_EXTENDED : 0u);
  const size_t Bound =
      Raw ? tovan_compress_bound(Input.Size()) : tovan_compress_section_bound(Input.Size());
  py::bytes Output = NewBytes(Bound);
  char* Out = BytesData(Output);
  size_t Size = 0;
  tovan_result Result;
  {
    py::gil_scoped_release Unlocked;
    Result =
        tovan_compress_ex(Input.Data(), Input.Size(), Out, Bound, &Size, Raw ? 0 : 1, &Options);
  }
  if (Result != TOVAN_OK) {
    RaiseError(Result, nullptr);
  }
  return Shrunk(std::move(Output), Size);
}

// Decodes through the allocating call, which checks the limit first and
// reports every refusal with its details.
py::bytes DecompressAllocated(const InputView& Input, bool Raw, size_t MaxOutput) {
  void* Out = nullptr;
  size_t Size = 0;
  tovan_details Details;
  tovan_result Result;
  {
    py::gil_scoped_release Unlocked;
    Result =
        Raw ? tovan_decompress_alloc(Input.Data(), Input.Size(), MaxOutput, &Out, &Size, &Details)
            : tovan_decompress_section_alloc(Input.Data(), Input.Size(), MaxOutput, &Out, &Size,
                                             &Details);
  }
  if (Result != TOVAN_OK) {
    RaiseError(Result, &Details);
  }
  PyObject* Object =
      PyBytes_FromStringAndSize(static_cast<const char*>(Out), static_cast<Py_ssize_t>(Size));
  tovan_free(Out);
  if (Object == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::bytes>(Object);
}

py::bytes Decompress(const py::object& Data, bool Raw, size_t MaxOutput) {
  const InputView Input(Data);
  tovan_info Info;
  if (Raw || tovan_section_info(Input.Data(), Input.Size(), &Info, nullptr) != TOVAN_OK ||
      Info.output_size > MaxOutput) {
    return DecompressAllocated(Input, Raw, MaxOutput);
  }
  // A section whose output size is known: decoded straight into the bytes
  // object that is returned.
  py::bytes Output = NewBytes(Info.output_size);
  char* Out = BytesData(Output);
  size_t Size = 0;
  tovan_details Details;
  tovan_result Result;
  {
    py::gil_scoped_release Unlocked;
    Result = tovan_decompress_section(Input.Data(), Input.Size(), Out, Info.output_size, &Size,
                                      &Details);
  }
  if (Result != TOVAN_OK) {
    RaiseError(Result, &Details);
  }
  return Output;
}

py::dict Info(const py::object& Data, bool Raw) {
  const InputView Input(Data);
  tovan_info Fields;
  tovan_details Details;
  const tovan_result Result =
      Raw ? tovan_stream_info(Input.Data(), Input.Size(), &Fields, &Details)
          : tovan_section_info(Input.Data(), Input.Size(), &Fields, &Details);
  if (Result != TOVAN_OK) {
    RaiseError(Result, &Details);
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

}  // namespace

PYBIND11_MODULE(tovan, Module) {
  Module.doc() =
      "UEFI standard compression and PI compression sections, decoded by the decompression "
      "PEIM's own code (libtovan).";
  Module.attr("__version__") = tovan_version_string();

  PyObject* Error = PyErr_NewExceptionWithDoc(
      "tovan.Error",
      "Raised for refused input and failed calls. Attributes: result (the libtovan result "
      "code), status (the module's EFI_STATUS name, or None when it did not run), reason.",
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
  };
  for (const auto& [Name, Value] : Results) {
    Module.attr(Name) = static_cast<int>(Value);
  }

  Module.def("compress", &Compress, py::arg("data"), py::arg("level") = "best",
             py::arg("raw") = false, py::arg("store") = false, py::arg("extended") = false,
             py::arg("threads") = 0,
             "Compresses data into a compression section (standard compression, or with "
             "store=True not compressed; extended=True for the 13-byte header), or with raw=True "
             "into a bare stream. threads is the number of worker threads, 0 for one per core; "
             "the bytes returned are the same for any number.");
  Module.def("decompress", &Decompress, py::arg("data"), py::arg("raw") = false,
             py::arg("max_output") = size_t{1} << 30,
             "Decodes a compression section (or with raw=True a bare stream) with the module's "
             "own code. An output above max_output bytes is refused before anything is "
             "allocated.");
  Module.def("info", &Info, py::arg("data"), py::arg("raw") = false,
             "The header fields of a section (or with raw=True a bare stream), without decoding.");
}
