/* A minimal host: one job of one blank A4 page, spooled to a file. */
#include <stdio.h>
#include <string.h>

#include "drvfb/drvfb.h"
#include "drvfb/host.h"

static void Put16(unsigned char* p, unsigned v) { p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); }

int main(int argc, char** argv) {
    const char* out = argc > 1 ? argv[1] : "blank.prn";
    unsigned char settings[DRVFB_PINFO_SIZE];
    memset(settings, 0, sizeof settings);
    Put16(settings + 0, 600);    /* resolution */
    Put16(settings + 8, 1);      /* copies */
    Put16(settings + 12, 5);     /* paper kind: A4 */
    Put16(settings + 96, 1);     /* pages per sheet */
    Put16(settings + 1228, 1);   /* monochrome */

    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter(out);
    if (!printer) {
        fprintf(stderr, "blank_job: cannot create %s\n", out);
        return 1;
    }
    uintptr_t job = DrvFBStartDoc((uintptr_t)printer, 0, 0, 0, 0, (uintptr_t)settings);
    if (!job) {
        fprintf(stderr, "blank_job: no job\n");
        DrvFBHostDestroyPrinter(printer);
        return 1;
    }
    DrvFBStartPage(job, 0, 0, 0, 0, (uintptr_t)settings);
    DrvFBEndPage(job, 1, 0, 0, 0, 0);
    DrvFBEndDoc(job, 0, 0, 0, 0, 0);
    DrvFBHostDestroyPrinter(printer);
    printf("blank_job: wrote %s\n", out);
    return 0;
}
