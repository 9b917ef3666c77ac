/* A test stand-in for the PDFium shared library: the same exported functions,
 * serving pages, characters, boxes, angles, hyphen flags, fonts and matrices
 * from a plain-text description that takes the place of the PDF file (the
 * renderer reads it through the document read callbacks), and counting what
 * its callers do (fake_pdfium_stats).
 *
 * Description, one item a line ('#' starts a comment line):
 *   form                      the document has an interactive form
 *   fail-load                 loading the document fails (format error)
 *   hang                      loading the document never returns (a parser
 *                             caught in a loop)
 *   crash                     loading the document ends the process with
 *                             SIGSEGV (a parser that reads where it must not)
 *   page W H [fail-page] [fail-text]
 *   c HEX LEFT BOTTOM RIGHT TOP [angle=RAD] [hyphen=N] [font=NAME]
 *     [fonthex=BYTES] [size=PT] [d=SCALE] [nobox] [nomatrix] [rgb=RRGGBB]
 *     [fontobj=N]
 *                             a character of the last page: its code (hex),
 *                             its loose box in points as PDFium reports it;
 *                             characters of one fontobj share a font handle
 *   block LEFT BOTTOM RIGHT TOP RRGGBB
 *                             a painted rectangle of the last page that is
 *                             no character (a scanned page's ink)
 *   bounded TEXT              the page's bounded text (UTF-8, rest of line);
 *                             without it the page's characters in order
 * Rendering paints every character box of the page pure red (or its rgb
 * colour) and every block in its colour. */

#include "fake_pdfium.h"

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Default visibility keeps these functions findable in the shared library even if it is built with
   hidden symbols; the static helpers stay private. */
#define EXPORT __attribute__((visibility("default")))

/* The caller fills this in, so the order and types of the fields are a binary contract and must
   match the struct on the caller's side. The same holds for RectF and Matrix, which are written
   here and read by the caller. */
typedef struct {
  unsigned long file_len;
  int (*get_block)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  void* param;
} FileAccess;

typedef struct {
  float left, top, right, bottom;
} RectF;

typedef struct {
  float a, b, c, d, e, f;
} Matrix;

/* One described character. The font string is a heap copy owned by the document and released in
   free_doc. */
typedef struct {
  unsigned int code;
  float left, bottom, right, top;
  float angle;
  int hyphen;
  char* font; /* NULL: none */
  double size;
  float d;
  int nobox, nomatrix;
  unsigned int rgb; /* 0xRRGGBB painted by rendering */
  int fontobj;
} FakeChar;

typedef struct {
  float left, bottom, right, top;
  unsigned int rgb;
} FakeBlock;

/* One described page with its growable arrays: nchars and nblocks are the used entries, cap and
   blocks_cap the allocated ones. */
typedef struct {
  float w, h;
  int fail_page, fail_text;
  FakeChar* chars;
  int nchars, cap;
  unsigned short* bounded; /* UTF-16; NULL: from the characters */
  int nbounded;
  FakeBlock* blocks;
  int nblocks, blocks_cap;
} FakePage;

/* Owns everything parsed from the description. The arrays grow only during parsing, so pointers
   into them stay valid from then until the document is closed. */
typedef struct {
  int form;
  FakePage* pages;
  int npages, cap;
} FakeDoc;

/* Refers to a page by document and index and owns neither, so the document must outlive it. */
typedef struct {
  FakeDoc* doc;
  int index;
} PageHandle;

typedef struct {
  int w, h, stride, format;
  unsigned char* buf;
  /* Tells whether the latest fill covered the entire bitmap; rendering copies it into the stats. */
  int filled_whole;
} FakeBitmap;

static struct FakePdfiumStats stats;
static unsigned long last_error;

EXPORT void fake_pdfium_stats(struct FakePdfiumStats* out) { *out = stats; }
/* Clears the counters and recorded arguments only; last_error keeps its value. */
EXPORT void fake_pdfium_reset(void) { memset(&stats, 0, sizeof stats); }

/* ------------------------------------------------------------ parsing */

static int utf8_to_utf16(const char* s, unsigned short* out) {
  /* Returns the number of UTF-16 units and writes them only if out is given, so one call can
     measure and a second can fill. No terminator is written. */
  int n = 0;
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    unsigned int c;
    /* Each branch checks the following bytes for zero before using them, so a sequence cut off at
       the end of the string stops the loop instead of reading past it. Example: E2 82 AC gives
       0x20AC. */
    if (*p < 0x80) c = *p++;
    else if ((*p & 0xE0) == 0xC0 && p[1]) c = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F), p += 2;
    else if ((*p & 0xF0) == 0xE0 && p[1] && p[2]) c = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F), p += 3;
    else if (p[1] && p[2] && p[3])
      c = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F), p += 4;
    else break;
    /* Codes above the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
       gives 0xD83D and 0xDE00. */
    if (c >= 0x10000) {
      c -= 0x10000;
      if (out) out[n] = (unsigned short)(0xD800 + (c >> 10)), out[n + 1] = (unsigned short)(0xDC00 + (c & 0x3FF));
      n += 2;
    } else {
      if (out) out[n] = (unsigned short)c;
      n += 1;
    }
  }
  return n;
}

/* Looked up afresh for each item, because a later page line may move the pages array. NULL before
   the first page line, in which case the item is ignored. */
static FakePage* last_page(FakeDoc* d) { return d->npages ? &d->pages[d->npages - 1] : NULL; }

static char* hex_bytes(const char* hex) {
  size_t n = strlen(hex) / 2;
  /* The extra zeroed byte terminates the result, so it can be measured with strlen like any other
     font name. An odd last digit is dropped. */
  char* out = calloc(n + 1, 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned int b;
    sscanf(hex + 2 * i, "%2x", &b);
    out[i] = (char)b;
  }
  return out;
}

static void parse_char(FakeDoc* d, char* rest) {
  FakePage* p = last_page(d);
  if (!p) return;
  if (p->nchars == p->cap) {
    p->cap = p->cap ? p->cap * 2 : 16;
    p->chars = realloc(p->chars, sizeof(FakeChar) * (size_t)p->cap);
  }
  FakeChar* c = &p->chars[p->nchars++];
  /* realloc leaves new entries uninitialised, so clear the entry before setting the defaults for
     whatever the line leaves out: size 10, scale 1, pure red. */
  memset(c, 0, sizeof *c);
  c->size = 10;
  c->d = 1;
  c->rgb = 0xFF0000;
  /* A separate save pointer, since parse is still in the middle of its own strtok_r walk over the
     lines. */
  char* save = NULL;
  char* tok = strtok_r(rest, " \t", &save);
  if (!tok) return;
  c->code = (unsigned int)strtoul(tok, NULL, 16);
  float* box[4] = {&c->left, &c->bottom, &c->right, &c->top};
  /* The next four tokens are taken as the box whatever they hold, so options have to come after
     it. Example: "41 10 20 16 30 size=12" is code 0x41 with left 10, bottom 20, right 16 and top
     30. */
  for (int i = 0; i < 4 && (tok = strtok_r(NULL, " \t", &save)); ++i) *box[i] = strtof(tok, NULL);
  while ((tok = strtok_r(NULL, " \t", &save))) {
    if (!strncmp(tok, "angle=", 6)) c->angle = strtof(tok + 6, NULL);
    else if (!strncmp(tok, "hyphen=", 7)) c->hyphen = atoi(tok + 7);
    else if (!strncmp(tok, "font=", 5)) c->font = strdup(tok + 5);
    else if (!strncmp(tok, "fonthex=", 8)) c->font = hex_bytes(tok + 8);
    else if (!strncmp(tok, "size=", 5)) c->size = strtod(tok + 5, NULL);
    else if (!strncmp(tok, "d=", 2)) c->d = strtof(tok + 2, NULL);
    else if (!strcmp(tok, "nobox")) c->nobox = 1;
    else if (!strcmp(tok, "nomatrix")) c->nomatrix = 1;
    else if (!strncmp(tok, "rgb=", 4)) c->rgb = (unsigned int)strtoul(tok + 4, NULL, 16);
    else if (!strncmp(tok, "fontobj=", 8)) c->fontobj = atoi(tok + 8);
  }
}

static void parse_block(FakeDoc* d, const char* rest) {
  FakePage* p = last_page(d);
  if (!p) return;
  if (p->nblocks == p->blocks_cap) {
    p->blocks_cap = p->blocks_cap ? p->blocks_cap * 2 : 16;
    p->blocks = realloc(p->blocks, sizeof(FakeBlock) * (size_t)p->blocks_cap);
  }
  FakeBlock* b = &p->blocks[p->nblocks++];
  char* end = NULL;
  /* Each number is read from where the previous one ended; what remains is the colour in hex. */
  b->left = strtof(rest, &end);
  b->bottom = strtof(end, &end);
  b->right = strtof(end, &end);
  b->top = strtof(end, &end);
  b->rgb = (unsigned int)strtoul(end, NULL, 16);
}

static int parse(FakeDoc* d, char* text) {
  int fail = 0;
  char* save = NULL;
  /* strtok_r cuts the text in place and the caller frees it after parsing, so whatever a page
     keeps must be a copy. Unknown lines fall through and are ignored. */
  for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
    while (*line == ' ' || *line == '\t') ++line;
    size_t len = strlen(line);
    /* The keywords are compared as whole lines, so a carriage return left from a CRLF ending would
       keep "form" from matching. */
    if (len && line[len - 1] == '\r') line[--len] = 0;
    if (!*line || *line == '#') continue;
    if (!strcmp(line, "form")) {
      d->form = 1;
    } else if (!strcmp(line, "fail-load")) {
      /* Only noted here; the rest of the description is still parsed, so a later hang or crash
         line still takes effect. */
      fail = 1;
    } else if (!strcmp(line, "hang")) {
      /* pause returns after a signal handler has run, hence the loop. */
      for (;;) pause();
    } else if (!strcmp(line, "crash")) {
      /* Restoring the default action first makes the signal end the process even if a handler for
         it was installed. */
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    } else if (!strncmp(line, "page ", 5)) {
      if (d->npages == d->cap) {
        d->cap = d->cap ? d->cap * 2 : 4;
        /* May move the array, so no FakePage pointer may be held across a page line. */
        d->pages = realloc(d->pages, sizeof(FakePage) * (size_t)d->cap);
      }
      FakePage* p = &d->pages[d->npages++];
      memset(p, 0, sizeof *p);
      char* end = NULL;
      p->w = strtof(line + 5, &end);
      p->h = strtof(end, &end);
      /* Searched for in the text after the two numbers, so the two flags may come in either order. */
      p->fail_page = strstr(end, "fail-page") != NULL;
      p->fail_text = strstr(end, "fail-text") != NULL;
    } else if (!strncmp(line, "c ", 2)) {
      parse_char(d, line + 2);
    } else if (!strncmp(line, "block ", 6)) {
      parse_block(d, line + 6);
    } else if (!strncmp(line, "bounded ", 8)) {
      FakePage* p = last_page(d);
      if (!p) continue;
      /* The first pass only counts, to size the buffer that the second pass fills. */
      p->nbounded = utf8_to_utf16(line + 8, NULL);
      p->bounded = malloc(sizeof(unsigned short) * (size_t)(p->nbounded + 1));
      utf8_to_utf16(line + 8, p->bounded);
    }
  }
  return !fail;
}

static void free_doc(FakeDoc* d) {
  for (int i = 0; i < d->npages; ++i) {
    for (int j = 0; j < d->pages[i].nchars; ++j) free(d->pages[i].chars[j].font);
    free(d->pages[i].chars);
    free(d->pages[i].bounded);
    free(d->pages[i].blocks);
  }
  free(d->pages);
  free(d);
}

/* ------------------------------------------------------------ library and documents */

EXPORT void FPDF_InitLibrary(void) { stats.init_calls++; }
EXPORT void FPDF_DestroyLibrary(void) { stats.destroy_calls++; }
EXPORT unsigned long FPDF_GetLastError(void) { return last_error; }

EXPORT void* FPDF_LoadCustomDocument(FileAccess* access, const char* password) {
  (void)password;
  /* One byte more than the file, for the terminator that parse needs. */
  char* text = malloc(access->file_len + 1);
  unsigned long pos = 0;
  while (pos < access->file_len) {
    /* Reads through the callback in blocks of at most 4096 bytes: a file of 10000 bytes takes
       reads of 4096, 4096 and 1808. */
    unsigned long n = access->file_len - pos > 4096 ? 4096 : access->file_len - pos;
    if (!access->get_block(access->param, pos, (unsigned char*)text + pos, n)) {
      free(text);
      last_error = 2;
      return NULL;
    }
    pos += n;
  }
  text[pos] = 0;
  FakeDoc* d = calloc(1, sizeof *d);
  int ok = parse(d, text);
  free(text);
  /* The pages parsed before the failure are noticed are released here. Neither failure path counts
     in documents_loaded, so that counter pairs with documents_closed. */
  if (!ok) {
    free_doc(d);
    last_error = 3;
    return NULL;
  }
  last_error = 0;
  stats.documents_loaded++;
  return d;
}

EXPORT void FPDF_CloseDocument(void* doc) {
  stats.documents_closed++;
  free_doc(doc);
}

EXPORT int FPDF_GetPageCount(void* doc) { return ((FakeDoc*)doc)->npages; }

EXPORT void* FPDF_LoadPage(void* doc, int index) {
  FakeDoc* d = doc;
  /* An index out of range gives NULL and leaves last_error alone, unlike a page marked fail-page. */
  if (index < 0 || index >= d->npages) return NULL;
  if (d->pages[index].fail_page) {
    last_error = 6;
    return NULL;
  }
  stats.pages_loaded++;
  PageHandle* h = malloc(sizeof *h);
  h->doc = d;
  h->index = index;
  return h;
}

/* Frees the handle only; the page's data belongs to the document. */
EXPORT void FPDF_ClosePage(void* page) {
  stats.pages_closed++;
  free(page);
}

static FakePage* page_of(void* handle) {
  PageHandle* h = handle;
  return &h->doc->pages[h->index];
}

EXPORT float FPDF_GetPageWidthF(void* page) { return page_of(page)->w; }
EXPORT float FPDF_GetPageHeightF(void* page) { return page_of(page)->h; }

/* ------------------------------------------------------------ text */

EXPORT void* FPDFText_LoadPage(void* page) {
  FakePage* p = page_of(page);
  if (p->fail_text) return NULL;
  stats.text_pages_loaded++;
  /* The text page is the FakePage itself, with nothing allocated, so closing it only counts. It
     does not depend on the page handle, only on the document. */
  return p;
}

EXPORT void FPDFText_ClosePage(void* text) {
  (void)text;
  stats.text_pages_closed++;
}

/* The bounds check shared by the per-character functions; each of them turns NULL into its own
   failure value, such as -1, 0 or NULL. */
static FakeChar* char_at(void* text, int i) {
  FakePage* p = text;
  return (i >= 0 && i < p->nchars) ? &p->chars[i] : NULL;
}

EXPORT int FPDFText_CountChars(void* text) { return ((FakePage*)text)->nchars; }

EXPORT int FPDFText_IsHyphen(void* text, int i) {
  /* Counted before the index is checked, so calls with a bad index count too; the angle calls work
     the same way. */
  stats.is_hyphen_calls++;
  FakeChar* c = char_at(text, i);
  return c ? c->hyphen : -1;
}

EXPORT unsigned int FPDFText_GetUnicode(void* text, int i) {
  FakeChar* c = char_at(text, i);
  return c ? c->code : 0;
}

EXPORT float FPDFText_GetCharAngle(void* text, int i) {
  stats.angle_calls++;
  FakeChar* c = char_at(text, i);
  return c ? c->angle : -1.0f;
}

EXPORT int FPDFText_GetLooseCharBox(void* text, int i, RectF* rect) {
  FakeChar* c = char_at(text, i);
  if (!c || c->nobox) return 0;
  /* Copied field by field because RectF orders its edges left, top, right, bottom, while FakeChar
     has bottom second. */
  rect->left = c->left;
  rect->right = c->right;
  rect->top = c->top;
  rect->bottom = c->bottom;
  return 1;
}

EXPORT unsigned long FPDFText_GetFontInfo(void* text, int i, void* buffer, unsigned long buflen, int* flags) {
  FakeChar* c = char_at(text, i);
  if (!c || !c->font) return 0;
  /* The length includes the terminator and is returned even if nothing was copied, so a caller can
     ask for the size first: "Arial" needs 6. A buffer that is too small is left untouched rather
     than filled in part. */
  unsigned long n = (unsigned long)strlen(c->font) + 1;
  if (buffer && buflen >= n) memcpy(buffer, c->font, n);
  if (flags) *flags = 0;
  return n;
}

EXPORT double FPDFText_GetFontSize(void* text, int i) {
  FakeChar* c = char_at(text, i);
  return c ? c->size : 0;
}

EXPORT int FPDFText_GetMatrix(void* text, int i, Matrix* m) {
  FakeChar* c = char_at(text, i);
  if (!c || c->nomatrix) return 0;
  /* An identity matrix except for the vertical scale, which comes from the d= option. */
  m->a = 1, m->b = 0, m->c = 0, m->d = c->d, m->e = 0, m->f = 0;
  return 1;
}

/* The character itself serves as its text object, which is what FPDFTextObj_GetFont expects to
   receive. */
EXPORT void* FPDFText_GetTextObject(void* text, int i) { return char_at(text, i); }

/* A font handle per fontobj number, never null. */
EXPORT void* FPDFTextObj_GetFont(void* object) {
  static char fonts[64];
  FakeChar* c = (FakeChar*)object;
  if (!c) return NULL;
  /* Only the address matters as an identity. The unsigned cast keeps a negative number inside the
     array, and numbers 64 apart share a handle, as 0 and 64 do. Characters without fontobj all use
     slot 0. */
  return &fonts[(unsigned)c->fontobj % 64];
}

EXPORT int FPDFText_GetBoundedText(void* text, double left, double top, double right, double bottom,
                                   unsigned short* buffer, int buflen) {
  FakePage* p = text;
  stats.bounded_calls++;
  /* The rectangle is recorded for the tests but does not select any text: the result is the text
     of the whole page. */
  stats.bounded_left = left, stats.bounded_top = top, stats.bounded_right = right, stats.bounded_bottom = bottom;
  int n;
  unsigned short* units;
  unsigned short* own = NULL;
  if (p->bounded) {
    n = p->nbounded;
    units = p->bounded;
  } else {
    /* A code takes at most two units, and the extra one keeps the size above zero for a page
       without characters. */
    own = malloc(sizeof(unsigned short) * (size_t)(p->nchars * 2 + 1));
    n = 0;
    for (int i = 0; i < p->nchars; ++i) {
      unsigned int c = p->chars[i].code;
      if (c >= 0x10000) {
        own[n++] = (unsigned short)(0xD800 + ((c - 0x10000) >> 10));
        own[n++] = (unsigned short)(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        own[n++] = (unsigned short)c;
      }
    }
    units = own;
  }
  /* Without a buffer the full count is returned; with one, the number of units copied, cut to
     buflen. No terminator is added. */
  if (buffer && buflen > 0) {
    if (n > buflen) n = buflen;
    memcpy(buffer, units, sizeof(unsigned short) * (size_t)n);
  }
  /* own is still NULL when the page's bounded text was used, so that text stays with the document. */
  free(own);
  return n;
}

/* ------------------------------------------------------------ bitmaps and rendering */

EXPORT void* FPDFBitmap_CreateEx(int w, int h, int format, void* first_scan, int stride) {
  (void)first_scan;
  (void)stride;
  if (w <= 0 || h <= 0 || format != 4) return NULL;
  FakeBitmap* b = calloc(1, sizeof *b);
  b->w = w, b->h = h, b->format = format;
  b->stride = w * 4 + 12; /* padded rows: a copy that ignores the stride comes out skewed */
  b->buf = malloc((size_t)b->stride * (size_t)h);
  /* A recognisable pattern instead of zeros, so pixels that were neither filled nor painted show
     up in the output. */
  memset(b->buf, 0xAB, (size_t)b->stride * (size_t)h);
  stats.bitmaps_created++;
  return b;
}

EXPORT int FPDFBitmap_FillRect(void* bitmap, int left, int top, int w, int h, unsigned long color) {
  FakeBitmap* b = bitmap;
  for (int y = top; y < top + h && y < b->h; ++y) {
    for (int x = left; x < left + w && x < b->w; ++x) {
      unsigned char* px = b->buf + (size_t)y * (size_t)b->stride + (size_t)x * 4;
      /* The lowest byte of the colour goes first: 0xFF112233 is stored as 33 22 11 FF. */
      px[0] = color & 0xFF, px[1] = (color >> 8) & 0xFF, px[2] = (color >> 16) & 0xFF, px[3] = (color >> 24) & 0xFF;
    }
  }
  stats.fill_color = color;
  /* The latest fill decides: a partial fill after a full one clears the mark. */
  b->filled_whole = left == 0 && top == 0 && w == b->w && h == b->h;
  return 1;
}

static void paint(FakeBitmap* b, FakePage* p, int size_x, int size_y, int reverse, float left, float bottom,
                  float right, float top, unsigned int rgb) {
  unsigned char r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
  /* Rounding outwards makes a partly covered pixel count as painted. */
  int x0 = (int)floor(left / p->w * size_x), x1 = (int)ceil(right / p->w * size_x);
  /* Page coordinates grow upwards and bitmap rows downwards, so the top edge gives the first row.
     On a page 200 high rendered at 400 pixels, top 150 and bottom 140 paint rows 100 to 119. */
  int y0 = (int)floor((p->h - top) / p->h * size_y), y1 = (int)ceil((p->h - bottom) / p->h * size_y);
  for (int y = y0 < 0 ? 0 : y0; y < y1 && y < b->h; ++y) {
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < b->w; ++x) {
      unsigned char* px = b->buf + (size_t)y * (size_t)b->stride + (size_t)x * 4;
      px[0] = reverse ? r : bl, px[1] = g, px[2] = reverse ? bl : r, px[3] = 255;
    }
  }
}

EXPORT void FPDF_RenderPageBitmap(void* bitmap, void* page, int sx, int sy, int size_x, int size_y, int rotate,
                                  int flags) {
  (void)sx, (void)sy, (void)rotate;
  FakeBitmap* b = bitmap;
  FakePage* p = page_of(page);
  stats.render_flags = flags;
  /* Taken before painting, so a test can tell whether the caller cleared the entire bitmap first. */
  stats.fill_before_render = b->filled_whole;
  stats.renders++;
  stats.last_render_width = size_x;
  /* Flag 0x10 swaps the first and third bytes of each painted pixel; FPDFBitmap_FillRect does not
     know of it and keeps its own order. */
  int reverse = (flags & 0x10) != 0;
  for (int i = 0; i < p->nchars; ++i) {
    FakeChar* c = &p->chars[i];
    paint(b, p, size_x, size_y, reverse, c->left, c->bottom, c->right, c->top, c->rgb);
  }
  /* Blocks come after the characters, so they cover them where they overlap. */
  for (int i = 0; i < p->nblocks; ++i) {
    FakeBlock* k = &p->blocks[i];
    paint(b, p, size_x, size_y, reverse, k->left, k->bottom, k->right, k->top, k->rgb);
  }
}

/* Paints nothing; only the call and its flags are recorded. */
EXPORT void FPDF_FFLDraw(void* form, void* bitmap, void* page, int sx, int sy, int size_x, int size_y, int rotate,
                         int flags) {
  (void)form, (void)bitmap, (void)page, (void)sx, (void)sy, (void)size_x, (void)size_y, (void)rotate;
  stats.ffl_draws++;
  stats.ffl_flags = flags;
}

EXPORT void* FPDFBitmap_GetBuffer(void* bitmap) { return ((FakeBitmap*)bitmap)->buf; }
EXPORT int FPDFBitmap_GetStride(void* bitmap) { return ((FakeBitmap*)bitmap)->stride; }
EXPORT int FPDFBitmap_GetWidth(void* bitmap) { return ((FakeBitmap*)bitmap)->w; }
EXPORT int FPDFBitmap_GetHeight(void* bitmap) { return ((FakeBitmap*)bitmap)->h; }
EXPORT int FPDFBitmap_GetFormat(void* bitmap) { return ((FakeBitmap*)bitmap)->format; }

EXPORT void FPDFBitmap_Destroy(void* bitmap) {
  FakeBitmap* b = bitmap;
  stats.bitmaps_destroyed++;
  free(b->buf);
  free(b);
}

/* ------------------------------------------------------------ forms */

static int form_token;

EXPORT void* FPDFDOC_InitFormFillEnvironment(void* doc, void* info) {
  (void)doc;
  /* The caller's struct begins with its version number, the only field read here. A version other
     than 1 or 2 gives NULL and is not counted. */
  int version = *(int*)info;
  if (version < 1 || version > 2) return NULL;
  stats.form_inits++;
  /* One static address serves as the handle for every document; it holds no state, so leaving the
     environment has nothing to free. */
  return &form_token;
}

EXPORT void FPDFDOC_ExitFormFillEnvironment(void* form) {
  (void)form;
  stats.form_exits++;
}

EXPORT int FPDF_GetFormType(void* doc) { return ((FakeDoc*)doc)->form ? 1 : 0; }

EXPORT void FORM_OnAfterLoadPage(void* page, void* form) {
  (void)page, (void)form;
  stats.form_page_loads++;
}

EXPORT void FORM_OnBeforeClosePage(void* page, void* form) {
  (void)page, (void)form;
  stats.form_page_closes++;
}
