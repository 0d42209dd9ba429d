/* Hostile jobs on the public C interface, to measure what the library's
 * bounds hold them to (run under /usr/bin/time -v for peak memory and time):
 *
 *   hostile_jobs huge-page      one box on a 1200 dpi custom page of 65535 x 32767, colour
 *   hostile_jobs huge-poster    one box on a 4 x 4 poster of a 16000 x 16383 custom page
 *   hostile_jobs largest-poster one box over the 6 x 6 poster of Legal at 600 dpi, colour
 *   hostile_jobs glyphs         1024 glyph definitions of 510 x 65535
 *   hostile_jobs work           5 kB of page-sized boxes under XOR on A4, colour
 *   hostile_jobs poster-work    the same over the 6 x 6 poster of Legal
 *   hostile_jobs images         60 kB of one-pixel images scaled to A4, monochrome
 *   hostile_jobs lines          20 chunks of 60 kB of pen lines corner to corner on A4, monochrome
 *
 * Prints each entry point's result that is not 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "drvfb/settings.h"

static unsigned char record[DRVFB_PINFO_SIZE];

static void Set32(unsigned offset, unsigned value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = (unsigned char)(value >> (8 * i));
}

static int Discard(void* context, const void* data, uint32_t count, uint32_t* written) {
  (void)context;
  (void)data;
  *written = count;
  return 1;
}

static void Check(const char* what, uintptr_t result) {
  if (result != 1) printf("%s returned %lu\n", what, (unsigned long)result);
}

static void Send(uintptr_t job, const unsigned char* bytes, size_t length, uint32_t pending) {
  Check("DrvFBWritePrinter", DrvFBWritePrinter(job, length, pending, 0, 0, (uintptr_t)bytes));
}

/* A box from the top left corner, rows x width. */
static void Box(unsigned char* out, unsigned rows, unsigned width) {
  out[0] = DRVFB_CMD_BOX;
  out[1] = (unsigned char)rows;
  out[2] = (unsigned char)(rows >> 8);
  out[3] = (unsigned char)width;
  out[4] = (unsigned char)(width >> 8);
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "";
  Set32(DRVFB_PINFO_RESOLUTION, 600);
  Set32(DRVFB_PINFO_COPIES, 1);
  Set32(DRVFB_PINFO_PAGES_PER_SHEET, 1);
  Set32(DRVFB_PINFO_PAPER_KIND, 5);
  if (!strcmp(name, "huge-page")) {
    Set32(DRVFB_PINFO_RESOLUTION, 1200);
    Set32(DRVFB_PINFO_PAPER_KIND, DRVFB_PAPER_CUSTOM);
    Set32(DRVFB_PINFO_CUSTOM_WIDTH, 65535);
    Set32(DRVFB_PINFO_CUSTOM_HEIGHT, 32767);
  } else if (!strcmp(name, "huge-poster")) {
    Set32(DRVFB_PINFO_PAPER_KIND, DRVFB_PAPER_CUSTOM);
    Set32(DRVFB_PINFO_CUSTOM_WIDTH, 16000);
    Set32(DRVFB_PINFO_CUSTOM_HEIGHT, 16383);
    Set32(DRVFB_PINFO_TILES_PER_SIDE, 4);
  } else if (!strcmp(name, "largest-poster")) {
    Set32(DRVFB_PINFO_PAPER_KIND, 2);
    Set32(DRVFB_PINFO_TILES_PER_SIDE, 6);
  } else if (!strcmp(name, "poster-work")) {
    Set32(DRVFB_PINFO_PAPER_KIND, 2);
    Set32(DRVFB_PINFO_TILES_PER_SIDE, 6);
  } else if (!strcmp(name, "glyphs") || !strcmp(name, "images") || !strcmp(name, "lines")) {
    Set32(DRVFB_PINFO_MONOCHROME, 1);
  } else if (strcmp(name, "work")) {
    fprintf(stderr, "usage: hostile_jobs huge-page|huge-poster|largest-poster|glyphs|work|poster-work|images|lines\n");
    return 2;
  }

  DrvFBPrinterCallbacks callbacks = {0, 0, Discard, 0, 0, 0};
  DrvFBPrinter* printer = DrvFBHostCreatePrinter(&callbacks);
  const uintptr_t job = DrvFBStartDoc((uintptr_t)printer, 0, 0, 0, 0, (uintptr_t)record);
  if (!job) {
    printf("no job\n");
    return 1;
  }
  Check("DrvFBStartPage", DrvFBStartPage(job, 0, 0, 0, 0, (uintptr_t)record));
  if (!strcmp(name, "glyphs")) {
    const size_t bitmap = 510u * 8192u, total = 8 + bitmap;
    unsigned char* command = calloc(1, total);
    command[0] = DRVFB_CMD_GLYPH_DEFINE;
    command[4] = 510 & 0xFF;
    command[5] = 510 >> 8;
    command[6] = 0xFF;
    command[7] = 0xFF;
    memset(command + 8, 0x5A, bitmap);
    for (unsigned slot = 0; slot < 1024; ++slot) {
      command[2] = (unsigned char)slot;
      command[3] = (unsigned char)(slot >> 8);
      for (size_t at = 0; at < total; at += 65535) {
        const size_t n = total - at < 65535 ? total - at : 65535;
        /* The first chunk announces the rest of the command, so that the
         * intake is interpreted before a definition that would not fit. */
        Send(job, command + at, n, at == 0 ? (uint32_t)(total - n) : 0);
      }
    }
    free(command);
  } else if (!strcmp(name, "lines")) {
    static unsigned char stream[6000 * 10];
    const unsigned char there[10] = {DRVFB_CMD_LINE_TO, 0x9C, 0x1A, 0x97, 0x12, DRVFB_CMD_LINE_TO, 0, 0, 0, 0};
    for (int i = 0; i < 6000; ++i) memcpy(stream + 10 * i, there, 10);
    for (int chunk = 0; chunk < 20; ++chunk) Send(job, stream, sizeof stream, 0);
  } else if (!strcmp(name, "images")) {
    /* 8-bit, one pixel (four bytes of row), scaled to 6813 x 4760. */
    static unsigned char stream[3500 * 17];
    const unsigned char one[17] = {DRVFB_CMD_IMAGE, 0, 8, 0, 0, 1, 0, 1, 0, 0x9D, 0x1A, 0x98, 0x12, 0x40, 0, 0, 0};
    for (int i = 0; i < 3500; ++i) memcpy(stream + 17 * i, one, 17);
    Send(job, stream, sizeof stream, 0);
  } else if (!strcmp(name, "work") || !strcmp(name, "poster-work")) {
    const int poster = !strcmp(name, "poster-work");
    unsigned char stream[5 + 2 + 1000 * 5];
    size_t at = 0;
    const unsigned char rgb[6] = {DRVFB_CMD_SET_ROP_COLOUR, 0x5A, 0x00, 0x80, 0xFF, 0x87};
    memcpy(stream, rgb, 6);
    at = 6;
    for (int i = 0; i < 1000; ++i) {
      if (poster) Box(stream + at, 6 * 8200 - 1, 6 * 4928);
      else Box(stream + at, 6813, 4768); /* all of A4 but its last line */
      at += 5;
    }
    Send(job, stream, at, 0);
  } else {
    /* The largest box the sheet can hold: all of it but its last line. */
    const unsigned char black[6] = {DRVFB_CMD_SET_ROP_COLOUR, 0xF0, 0x00, 0x00, 0x00, 0x81};
    Send(job, black, sizeof black, 0);
    unsigned char box[5];
    if (!strcmp(name, "largest-poster")) Box(box, 6 * 8200 - 1, 6 * 4928);
    else if (!strcmp(name, "huge-page")) Box(box, 65533, 65535);
    else Box(box, 65531, 64000);
    Send(job, box, sizeof box, 0);
  }
  Check("DrvFBEndPage", DrvFBEndPage(job, 1, 0, 0, 0, 0));
  Check("DrvFBEndDoc", DrvFBEndDoc(job, 0, 0, 0, 0, 0));
  DrvFBHostDestroyPrinter(printer);
  printf("%s: done\n", name);
  return 0;
}
