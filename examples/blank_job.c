/* A minimal host: one job of one blank A4 page, spooled to a file. */
#include <stdio.h>
#include <string.h>

#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "drvfb/settings.h"

/* Stores the low byte first whatever the host's byte order, so 600 (0x0258) becomes 58 02; bits
   above the sixteenth are dropped. */
static void Put16(unsigned char* p, unsigned v) { p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); }

int main(int argc, char** argv) {
    const char* out = argc > 1 ? argv[1] : "blank.prn";
    unsigned char settings[DRVFB_PINFO_SIZE];
    /* Put16 fills just two bytes of a field, so this clearing supplies zero for any higher bytes
       and for each setting not named below. */
    memset(settings, 0, sizeof settings);
    Put16(settings + DRVFB_PINFO_RESOLUTION, 600);
    Put16(settings + DRVFB_PINFO_COPIES, 1);
    Put16(settings + DRVFB_PINFO_PAPER_KIND, 5); /* A4 */
    Put16(settings + DRVFB_PINFO_PAGES_PER_SHEET, 1);
    Put16(settings + DRVFB_PINFO_MONOCHROME, 1);
    /* A page that blanks itself: white box under PATCOPY before anything is drawn. */
    static const unsigned char page[] = {DRVFB_CMD_SET_ROP, 0xF0, DRVFB_CMD_SET_COLOUR, 0x00, 0x00, 0xFF, 0x81,
                                         DRVFB_CMD_BOX, 0x10, 0x00, 0x10, 0x00};
    /* Skips the two-byte ROP command to measure the colour command, one opcode plus four operand
       bytes. Checking before the printer exists means this exit has nothing to release. */
    if (DrvFBCommandLength(page + 2, sizeof page - 2, 1, 0) != 5 ||
        DrvFBPaperRowFor(5)->bytesPerLine != 596) {
        fprintf(stderr, "blank_job: format headers disagree\n");
        return 1;
    }

    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter(out);
    if (!printer) {
        fprintf(stderr, "blank_job: cannot create %s\n", out);
        return 1;
    }
    /* The result is the handle that the page, write and end calls take; zero means no job began,
       leaving just the printer to destroy. */
    uintptr_t job = DrvFBStartDoc((uintptr_t)printer, 0, 0, 0, 0, (uintptr_t)settings);
    if (!job) {
        fprintf(stderr, "blank_job: no job\n");
        DrvFBHostDestroyPrinter(printer);
        return 1;
    }
    DrvFBStartPage(job, 0, 0, 0, 0, (uintptr_t)settings);
    /* Sends all 12 bytes at once: 2 for the ROP, 5 for the colour, 5 for the box. */
    DrvFBWritePrinter(job, sizeof page, 0, 0, 0, (uintptr_t)page);
    DrvFBEndPage(job, 1, 0, 0, 0, 0);
    DrvFBEndDoc(job, 0, 0, 0, 0, 0);
    DrvFBHostDestroyPrinter(printer);
    printf("blank_job: wrote %s\n", out);
    return 0;
}
