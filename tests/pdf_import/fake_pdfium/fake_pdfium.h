/* What the test PDFium library counts, read by the tests through
 * fake_pdfium_stats(). Shared by the library (C) and the tests (C++). */
#ifndef VORELLE_FAKE_PDFIUM_H
#define VORELLE_FAKE_PDFIUM_H

#ifdef __cplusplus
extern "C" {
#endif

struct FakePdfiumStats {
  int init_calls, destroy_calls;
  int documents_loaded, documents_closed;
  int pages_loaded, pages_closed;
  int text_pages_loaded, text_pages_closed;
  int bitmaps_created, bitmaps_destroyed;
  int form_inits, form_exits, form_page_loads, form_page_closes, ffl_draws;
  int render_flags, ffl_flags;
  unsigned long fill_color;
  int fill_before_render; /* 1 when the last render followed a fill of the whole bitmap */
  int is_hyphen_calls, angle_calls, bounded_calls;
  int renders, last_render_width;
  double bounded_left, bounded_top, bounded_right, bounded_bottom;
};

void fake_pdfium_stats(struct FakePdfiumStats* out);
void fake_pdfium_reset(void);

#ifdef __cplusplus
}
#endif

#endif
