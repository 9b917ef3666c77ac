/*
 * Loads a shared library at run time and fills a table of function pointers by symbol name.
 * Library::open returns either an object with every slot bound or an error, so a caller never
 * holds a half-filled table. That object owns the dlopen handle, and the pointers must not be
 * called once it is destroyed.
 */
#include "platform/pdfium.h"

#include <dlfcn.h>

namespace platform::pdfium {

namespace {

// F is deduced from the slot, so each address takes the type declared in Api. dlsym knows names
// alone, so those declarations must match the library's real signatures.
template <class F>
bool bind(void* handle, const char* name, F& slot, std::string& missing) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) {
    // Keeps the first missing name; later failures do not replace it.
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

Result<std::unique_ptr<Library>> Library::open(const std::string& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read and may return null, so it is called once and the
    // result tested.
    const char* why = ::dlerror();
    return err(why ? why : "the library could not be opened");
  }
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Library> lib(new Library());
  lib->handle_ = handle;
  lib->path_ = path;
  Api& a = lib->api_;
  std::string missing;
// One name serves as both the symbol string and the Api member, so the two cannot drift apart. The
// result of bind is ignored because `missing` is checked once after the whole list.
#define VORELLE_BIND_PDFIUM(name) bind(handle, #name, a.name, missing)
  VORELLE_BIND_PDFIUM(FPDF_InitLibrary);
  VORELLE_BIND_PDFIUM(FPDF_DestroyLibrary);
  VORELLE_BIND_PDFIUM(FPDF_GetLastError);
  VORELLE_BIND_PDFIUM(FPDF_LoadCustomDocument);
  VORELLE_BIND_PDFIUM(FPDF_CloseDocument);
  VORELLE_BIND_PDFIUM(FPDF_GetPageCount);
  VORELLE_BIND_PDFIUM(FPDF_LoadPage);
  VORELLE_BIND_PDFIUM(FPDF_ClosePage);
  VORELLE_BIND_PDFIUM(FPDF_GetPageWidthF);
  VORELLE_BIND_PDFIUM(FPDF_GetPageHeightF);
  VORELLE_BIND_PDFIUM(FPDFText_LoadPage);
  VORELLE_BIND_PDFIUM(FPDFText_ClosePage);
  VORELLE_BIND_PDFIUM(FPDFText_CountChars);
  VORELLE_BIND_PDFIUM(FPDFText_IsHyphen);
  VORELLE_BIND_PDFIUM(FPDFText_GetUnicode);
  VORELLE_BIND_PDFIUM(FPDFText_GetCharAngle);
  VORELLE_BIND_PDFIUM(FPDFText_GetLooseCharBox);
  VORELLE_BIND_PDFIUM(FPDFText_GetFontInfo);
  VORELLE_BIND_PDFIUM(FPDFText_GetFontSize);
  VORELLE_BIND_PDFIUM(FPDFText_GetMatrix);
  VORELLE_BIND_PDFIUM(FPDFText_GetBoundedText);
  VORELLE_BIND_PDFIUM(FPDFText_GetTextObject);
  VORELLE_BIND_PDFIUM(FPDFTextObj_GetFont);
  VORELLE_BIND_PDFIUM(FPDFBitmap_CreateEx);
  VORELLE_BIND_PDFIUM(FPDFBitmap_FillRect);
  VORELLE_BIND_PDFIUM(FPDF_RenderPageBitmap);
  VORELLE_BIND_PDFIUM(FPDF_FFLDraw);
  VORELLE_BIND_PDFIUM(FPDFBitmap_GetBuffer);
  VORELLE_BIND_PDFIUM(FPDFBitmap_GetStride);
  VORELLE_BIND_PDFIUM(FPDFBitmap_GetWidth);
  VORELLE_BIND_PDFIUM(FPDFBitmap_GetHeight);
  VORELLE_BIND_PDFIUM(FPDFBitmap_GetFormat);
  VORELLE_BIND_PDFIUM(FPDFBitmap_Destroy);
  VORELLE_BIND_PDFIUM(FPDFDOC_InitFormFillEnvironment);
  VORELLE_BIND_PDFIUM(FPDFDOC_ExitFormFillEnvironment);
  VORELLE_BIND_PDFIUM(FPDF_GetFormType);
  VORELLE_BIND_PDFIUM(FORM_OnAfterLoadPage);
  VORELLE_BIND_PDFIUM(FORM_OnBeforeClosePage);
#undef VORELLE_BIND_PDFIUM
  if (!missing.empty()) return err("missing symbol " + missing);  // the destructor closes the handle
  return lib;
}

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::string error_text(unsigned long code) {
  switch (code) {
    case 0: return "no error reported";
    case 1: return "unknown error";
    case 2: return "file not found or could not be opened";
    case 3: return "file not in PDF format or corrupted";
    case 4: return "password required or incorrect password";
    case 5: return "unsupported security scheme";
    case 6: return "page not found or content error";
    // Other codes keep their number: 7 gives "error code 7".
    default: return "error code " + std::to_string(code);
  }
}

}  // namespace platform::pdfium
