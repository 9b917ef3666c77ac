#pragma once
// The PDFium function table: the shared library opened at run time with
// dlopen (local symbols, lazy binding) and bound function by function. The
// declarations are our own, written from PDFium's documented C interface;
// handles are opaque pointers and nothing else of PDFium leaks out.
//
// This layer only binds: initialising the library, its process-wide lock and
// what the functions are used for belong to the renderer.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace platform::pdfium {

using Document = void*;
using Page = void*;
using TextPage = void*;
using Bitmap = void*;
using FormHandle = void*;
using PageObject = void*;
using Font = void*;

// A rectangle of single floats in page points (FS_RECTF).
struct RectF {
  float left, top, right, bottom;
};

// A text object's matrix (FS_MATRIX).
struct Matrix {
  float a, b, c, d, e, f;
};

// Read callbacks of FPDF_LoadCustomDocument (FPDF_FILEACCESS): the file's
// length, a reader that fills `buf` with `size` bytes from `position` and
// answers non-zero on success, and its parameter.
struct FileAccess {
  unsigned long file_len;
  int (*get_block)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  void* param;
};

// FPDF_FORMFILLINFO with every callback left empty: enough for drawing the
// form fields of a document that is only read. The structure grows between
// PDFium versions; the room after `version` covers its largest form.
struct FormFillInfo {
  int version = 2;
  void* callbacks[256] = {};
};

// Bitmap format with four bytes per pixel (FPDFBitmap_BGRA).
inline constexpr int kBitmapFormatBgra = 4;
// Render flags: draw annotations; reverse the byte order (RGBA in memory).
inline constexpr int kRenderAnnotations = 0x01;
inline constexpr int kRenderReverseByteOrder = 0x10;
// FPDF_GetFormType: no interactive form.
inline constexpr int kFormTypeNone = 0;

// The bound functions, named as PDFium names them.
struct Api {
  void (*FPDF_InitLibrary)();
  void (*FPDF_DestroyLibrary)();
  unsigned long (*FPDF_GetLastError)();
  Document (*FPDF_LoadCustomDocument)(FileAccess* access, const char* password);
  void (*FPDF_CloseDocument)(Document doc);
  int (*FPDF_GetPageCount)(Document doc);
  Page (*FPDF_LoadPage)(Document doc, int index);
  void (*FPDF_ClosePage)(Page page);
  float (*FPDF_GetPageWidthF)(Page page);
  float (*FPDF_GetPageHeightF)(Page page);
  TextPage (*FPDFText_LoadPage)(Page page);
  void (*FPDFText_ClosePage)(TextPage text);
  int (*FPDFText_CountChars)(TextPage text);
  int (*FPDFText_IsHyphen)(TextPage text, int index);
  unsigned int (*FPDFText_GetUnicode)(TextPage text, int index);
  float (*FPDFText_GetCharAngle)(TextPage text, int index);
  int (*FPDFText_GetLooseCharBox)(TextPage text, int index, RectF* rect);
  unsigned long (*FPDFText_GetFontInfo)(TextPage text, int index, void* buffer, unsigned long buflen, int* flags);
  double (*FPDFText_GetFontSize)(TextPage text, int index);
  int (*FPDFText_GetMatrix)(TextPage text, int index, Matrix* matrix);
  int (*FPDFText_GetBoundedText)(TextPage text, double left, double top, double right, double bottom,
                                 unsigned short* buffer, int buflen);
  PageObject (*FPDFText_GetTextObject)(TextPage text, int index);
  Font (*FPDFTextObj_GetFont)(PageObject text_object);
  Bitmap (*FPDFBitmap_CreateEx)(int width, int height, int format, void* first_scan, int stride);
  int (*FPDFBitmap_FillRect)(Bitmap bitmap, int left, int top, int width, int height, unsigned long color);
  void (*FPDF_RenderPageBitmap)(Bitmap bitmap, Page page, int start_x, int start_y, int size_x, int size_y,
                                int rotate, int flags);
  void (*FPDF_FFLDraw)(FormHandle form, Bitmap bitmap, Page page, int start_x, int start_y, int size_x, int size_y,
                       int rotate, int flags);
  void* (*FPDFBitmap_GetBuffer)(Bitmap bitmap);
  int (*FPDFBitmap_GetStride)(Bitmap bitmap);
  int (*FPDFBitmap_GetWidth)(Bitmap bitmap);
  int (*FPDFBitmap_GetHeight)(Bitmap bitmap);
  int (*FPDFBitmap_GetFormat)(Bitmap bitmap);
  void (*FPDFBitmap_Destroy)(Bitmap bitmap);
  FormHandle (*FPDFDOC_InitFormFillEnvironment)(Document doc, FormFillInfo* info);
  void (*FPDFDOC_ExitFormFillEnvironment)(FormHandle form);
  int (*FPDF_GetFormType)(Document doc);
  void (*FORM_OnAfterLoadPage)(Page page, FormHandle form);
  void (*FORM_OnBeforeClosePage)(Page page, FormHandle form);
};

// One opened copy of the library. Closing it (the destructor) unloads it
// with dlclose once no other handle keeps it loaded.
class Library {
 public:
  // Opens the file and binds every function of `Api`. The error is the
  // loader's text, or "missing symbol NAME" for a function the file lacks.
  static Result<std::unique_ptr<Library>> open(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const Api& api() const { return api_; }
  const std::string& path() const { return path_; }

 private:
  Library() = default;
  void* handle_ = nullptr;
  std::string path_;
  Api api_{};
};

// The words for an FPDF_GetLastError code.
std::string error_text(unsigned long code);

}  // namespace platform::pdfium
