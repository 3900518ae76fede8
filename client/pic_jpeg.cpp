// JPEG still pictures through libjpeg-turbo (see pic_jpeg.h). The library reports a fatal error
// by calling its error manager's error_exit, which must not return: ours longjmps back to Decode,
// our one frame below the library's, past only the library's own frames; nothing on the way, nor
// in Decode itself, needs destroying.
#include "client/pic_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

struct Job {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    jmp_buf escape;
    const uint8_t *data;
    size_t size;
    PicLimits limits;
    uint8_t *pixels;  // malloc'd output, owned here until Decode returns it
    JSAMPLE *row;     // one row of CMYK, for the pictures that have it
    int width, height;
    char reason[JMSG_LENGTH_MAX + 96];
};

std::string TooManyScans() { return "it has more than " + std::to_string(PIC_JPEG_MAX_SCANS) + " scans"; }

[[noreturn]] void Escape(Job &job) { longjmp(job.escape, 1); }

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    Job &job = *static_cast<Job *>(cinfo->client_data);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    snprintf(job.reason, sizeof(job.reason), "its data is damaged (%s)", message);
    Escape(job);
}

// Warnings (data cut short, stray bytes before a mark) are not printed: the picture decodes as
// far as its data goes, the rest grey.
void EmitMessage(j_common_ptr, int) {}

// Called between the decoder's steps, at least once for each scan it reads.
void Progress(j_common_ptr cinfo)
{
    Job &job = *static_cast<Job *>(cinfo->client_data);
    if (job.cinfo.input_scan_number > PIC_JPEG_MAX_SCANS) {
        snprintf(job.reason, sizeof(job.reason), "%s", TooManyScans().c_str());
        Escape(job);
    }
}

// The memory the decode will take, from the frame and first scan headers: the output, the
// coefficients of every component when it has more than one scan (each block 64 16-bit values,
// the blocks rounded up to whole units of its sampling), and a band of rows of each component.
uint64_t Working(const jpeg_decompress_struct &cinfo)
{
    uint64_t bytes = (uint64_t)cinfo.image_width * cinfo.image_height * 4;
    bool buffered = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
    for (int i = 0; i < cinfo.num_components; i++) {
        const jpeg_component_info &c = cinfo.comp_info[i];
        uint64_t across = (c.width_in_blocks + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
        uint64_t down = (c.height_in_blocks + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
        if (buffered)
            bytes += across * down * sizeof(JBLOCK);
        bytes += across * DCTSIZE * (uint64_t)cinfo.max_v_samp_factor * DCTSIZE * 4;
    }
    return bytes;
}

// The sides and the memory against the bounds; false with the reason in job.reason.
bool WithinBounds(Job &job)
{
    std::string error;
    long w = (long)job.cinfo.image_width, h = (long)job.cinfo.image_height;
    if (!PIC_SidesFit(w, h, job.limits, error)) {
        snprintf(job.reason, sizeof(job.reason), "%s", error.c_str());
        return false;
    }
    if (job.limits.max_bytes && Working(job.cinfo) > job.limits.max_bytes) {
        snprintf(job.reason, sizeof(job.reason), "%ld x %ld pixels needs more memory than a still may use", w, h);
        return false;
    }
    return true;
}

uint8_t Blend(int a, int b)
{
    int t = a * b + 128;
    return (uint8_t)((t + (t >> 8)) >> 8);
}

// The scans of the file, counted by its marks alone (at most limit + 1): the segments before and
// between scans are passed by their lengths, and a scan's data up to the next mark, where a
// stuffed 0xFF and the restart marks belong to the data. The walk ends at the end mark.
int CountScans(const uint8_t *data, size_t size, int limit)
{
    int scans = 0;
    for (size_t at = 2; at + 1 < size && scans <= limit;) {
        uint8_t mark = data[at + 1];
        if (data[at] != 0xFF || mark == 0xFF) {
            at++;
            continue;
        }
        if (mark == 0xD9)
            break;
        if (mark == 0x00 || mark == 0x01 || (mark >= 0xD0 && mark <= 0xD7)) {
            at += 2;
            continue;
        }
        if (mark == 0xDA)
            scans++;
        at += 2 + (at + 3 < size ? (size_t)(data[at + 2] << 8 | data[at + 3]) : 0);
    }
    return scans;
}

// Returns the picture, or nullptr with the reason in job.reason. Every value that must survive a
// longjmp lives in job, not in this frame.
uint8_t *Decode(Job &job)
{
    jpeg_decompress_struct &cinfo = job.cinfo;
    cinfo.err = jpeg_std_error(&job.err);
    job.err.error_exit = ErrorExit;
    job.err.emit_message = EmitMessage;
    if (setjmp(job.escape)) {
        jpeg_destroy_decompress(&cinfo);
        free(job.pixels);
        free(job.row);
        job.pixels = nullptr;
        job.row = nullptr;
        return nullptr;
    }
    cinfo.client_data = &job;  // kept by jpeg_create_decompress, which may fail already
    jpeg_create_decompress(&cinfo);
    job.progress.progress_monitor = Progress;
    cinfo.progress = &job.progress;
    jpeg_mem_src(&cinfo, job.data, (unsigned long)job.size);
    jpeg_read_header(&cinfo, TRUE);
    if (!WithinBounds(job))
        Escape(job);
    long w = (long)cinfo.image_width, h = (long)cinfo.image_height;
    // The library's own buffers are held to what the bound leaves beside the output.
    if (job.limits.max_bytes)
        cinfo.mem->max_memory_to_use = (long)(job.limits.max_bytes - (uint64_t)w * (uint64_t)h * 4);
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!cmyk && cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
        cinfo.jpeg_color_space != JCS_RGB) {
        snprintf(job.reason, sizeof(job.reason), "its %d components are no colours a picture can show",
                 cinfo.num_components);
        Escape(job);
    }
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    job.pixels = (uint8_t *)calloc((size_t)w * (size_t)h, 4);
    job.row = cmyk ? (JSAMPLE *)malloc((size_t)w * 4) : nullptr;
    if (!job.pixels || (cmyk && !job.row)) {
        snprintf(job.reason, sizeof(job.reason), "out of memory");
        Escape(job);
    }
    // A picture of several scans has them all read here, each counted by Progress.
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t *out = job.pixels + (size_t)cinfo.output_scanline * (size_t)w * 4;
        JSAMPROW target = cmyk ? job.row : out;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            break;
        // CMYK as such pictures store it (inverted), darkened by its black.
        for (long x = 0; cmyk && x < w; x++) {
            const JSAMPLE *p = job.row + x * 4;
            out[x * 4] = Blend(p[0], p[3]);
            out[x * 4 + 1] = Blend(p[1], p[3]);
            out[x * 4 + 2] = Blend(p[2], p[3]);
            out[x * 4 + 3] = 255;
        }
    }
    // What follows the rows (a last scan's end, trailing bytes) is not read.
    jpeg_destroy_decompress(&cinfo);
    free(job.row);
    job.width = (int)w;
    job.height = (int)h;
    return job.pixels;
}

}  // namespace

uint8_t *PIC_DecodeJpeg(const uint8_t *data, size_t size, const PicLimits &limits, int &width, int &height,
                        std::string &error)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        error = "not a JPEG picture";
        return nullptr;
    }
    // A file of too many scans is told from its marks alone, before anything is decoded; the
    // decoder's own count (Progress) holds whatever the walk may have passed.
    if (CountScans(data, size, PIC_JPEG_MAX_SCANS) > PIC_JPEG_MAX_SCANS) {
        error = TooManyScans();
        return nullptr;
    }
    Job *job = (Job *)calloc(1, sizeof(Job));
    if (!job) {
        error = "out of memory";
        return nullptr;
    }
    job->data = data;
    job->size = size;
    job->limits = limits;
    uint8_t *pixels = Decode(*job);
    if (pixels) {
        width = job->width;
        height = job->height;
    } else {
        error = job->reason;
    }
    free(job);
    return pixels;
}
