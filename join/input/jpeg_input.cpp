// Reading a JPEG with libjpeg: every call that may end in libjpeg's error
// exit runs in a small function holding the setjmp; what libjpeg said stays
// in plain buffers until it has returned.
#include "join/input/jpeg_input.h"

#include "join/input/exif_orientation.h"
#include "join/limits.h"

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <new>

namespace quorvel {

// Kept behind a pointer, and client_data points back to it, so the callbacks find the error
// buffers, the jump target and the flags they set.
struct JpegState {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int code;
    // Destroy is only called when create has run.
    bool created;
    bool damaged;      // libjpeg warned of corrupt data: it would fill grey
    bool tooManyScans;
};

namespace {

JpegState* stateOf(j_common_ptr common)
{
    return static_cast<JpegState*>(common->client_data);
}

[[noreturn]] void onJpegError(j_common_ptr common)
{
    // The code and message are stored in plain buffers before the jump, so reason() can read them
    // after libjpeg has unwound.
    JpegState* state = stateOf(common);
    state->code = common->err->msg_code;
    common->err->format_message(common, state->message);
    std::longjmp(state->jump, 1);
}

// A warning is damage, and decoding stops at the first: its pixels would be
// grey guesses. A few warnings only say a header field is unusual, and bytes
// skipped before the end marker come after every pixel was decoded.
void onJpegMessage(j_common_ptr common, int level)
{
    const int code = common->err->msg_code;
    if (level >= 0 || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC)
        return;
    if (code == JWRN_EXTRANEOUS_DATA && common->err->msg_parm.i[1] == 0xd9)
        return;
    JpegState* state = stateOf(common);
    // Set before the jump, so reason() reports damage and outOfMemory() returns false even if the
    // code matches.
    state->damaged = true;
    onJpegError(common);
}

void onJpegProgress(j_common_ptr common)
{
    if (!common->is_decompressor)
        return;
    // Caps the scans of a progressive file; reason() reports this before any libjpeg code.
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxJpegScans) {
        JpegState* state = stateOf(common);
        state->tooManyScans = true;
        std::longjmp(state->jump, 1);
    }
}

bool createStep(JpegState* s, std::FILE* file, const uint8_t* data, std::size_t size)
{
    // Each libjpeg call has its own setjmp, so the longjmp lands in a frame that is still live and
    // the step returns false.
    if (setjmp(s->jump))
        return false;
    jpeg_create_decompress(&s->info);
    s->created = true;
    s->info.progress = &s->progress;
    // Memory past this cap makes libjpeg fail with JERR_NO_BACKING_STORE, which reason() reports
    // as too large to decode.
    s->info.mem->max_memory_to_use = long(kMaxWholeBytes);
    if (file)
        jpeg_stdio_src(&s->info, file);
    else
        jpeg_mem_src(&s->info, data, static_cast<unsigned long>(size));
    // APP1 markers are saved whole, so the EXIF block can be read once the header is in.
    jpeg_save_markers(&s->info, JPEG_APP0 + 1, 0xffff);
    return true;
}

bool headerStep(JpegState* s)
{
    if (setjmp(s->jump))
        return false;
    jpeg_read_header(&s->info, TRUE);
    return true;
}

bool startStep(JpegState* s)
{
    if (setjmp(s->jump))
        return false;
    jpeg_start_decompress(&s->info);
    return true;
}

bool rowStep(JpegState* s, uint8_t* row)
{
    if (setjmp(s->jump))
        return false;
    JSAMPROW rows[1] = {row};
    // One row per call; fewer than one counts as failure.
    return jpeg_read_scanlines(&s->info, rows, 1) == 1;
}

bool finishStep(JpegState* s)
{
    if (setjmp(s->jump))
        return false;
    jpeg_finish_decompress(&s->info);
    return true;
}

// Inks to light. Adobe's files (the only CMYK JPEGs in the wild) store
// them inverted, 255 for no ink.
void inksToRgb(const uint8_t* inks, uint8_t* rgb, uint32_t width, bool inverted)
{
    for (uint32_t x = 0; x < width; ++x, inks += 4, rgb += 3) {
        // Without the Adobe inversion, 255 means full ink, so light is 255 minus the ink.
        const unsigned k = inverted ? inks[3] : 255u - inks[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned light = inverted ? inks[c] : 255u - inks[c];
            // Rounded to nearest: inverted channel 200 with k 128 gives (25600 + 127) / 255 = 100.
            rgb[c] = uint8_t((light * k + 127) / 255);
        }
    }
}

} // namespace

// Value-initialised: created, damaged and tooManyScans start false and code starts at 0.
JpegInput::JpegInput() : m_state(new JpegState{}) {}

JpegInput::~JpegInput()
{
    if (m_state->created)
        jpeg_destroy_decompress(&m_state->info);
    if (m_file)
        std::fclose(m_file);
}

Reason JpegInput::open(const std::string& path, const HeldInput& held)
{
    JpegState* s = m_state.get();
    // The handlers are set before create, so even errors during create go through onJpegError.
    s->info.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = onJpegError;
    s->errors.emit_message = onJpegMessage;
    s->progress.progress_monitor = onJpegProgress;
    s->info.client_data = s;
    if (held) {
        m_held = held;
    } else {
        struct stat st;
        if (Reason error = openInputFile(path, &m_file, &st))
            return error;
        // The file's stat at opening becomes the stamp that later reads compare against.
        m_stamp = st;
    }
    if (!createStep(s, m_file, held ? held->data() : nullptr, held ? held->size() : 0))
        return reason();
    return headerRead();
}

Reason JpegInput::headerRead()
{
    JpegState* s = m_state.get();
    if (!headerStep(s))
        return reason();
    jpeg_decompress_struct& info = s->info;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: info.out_color_space = JCS_GRAYSCALE; m_channels = 1; break;
    case JCS_YCbCr:
    case JCS_RGB: info.out_color_space = JCS_RGB; break;
    case JCS_CMYK:
    // CMYK and YCCK are decoded as CMYK and turned into RGB a row at a time by readRow.
    case JCS_YCCK: info.out_color_space = JCS_CMYK; m_cmyk = true; break;
    // Any other colour space is refused, naming its component count.
    default: return withNumber(ReasonKind::JpegComponents, unsigned(info.num_components));
    }
    // The pixels Pillow and browsers show.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    // Only the first APP1 of at least 6 bytes is looked at; one that is not EXIF gives orientation
    // 1.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6) {
            m_orientation = exifOrientation(marker->data, marker->data_length);
            break;
        }
    if (m_cmyk)
        m_inks.resize(std::size_t(info.image_width) * 4);
    return {};
}

uint32_t JpegInput::width() const
{
    return m_state->info.image_width;
}

uint32_t JpegInput::height() const
{
    return m_state->info.image_height;
}

bool JpegInput::start()
{
    return startStep(m_state.get());
}

bool JpegInput::readRow(uint8_t* row)
{
    if (!m_cmyk)
        return rowStep(m_state.get(), row);
    if (!rowStep(m_state.get(), m_inks.data()))
        return false;
    // libjpeg's Adobe marker flag decides whether the inks are stored inverted.
    inksToRgb(m_inks.data(), row, width(), m_state->info.saw_Adobe_marker);
    return true;
}

bool JpegInput::finish()
{
    return finishStep(m_state.get());
}

bool JpegInput::outOfMemory() const
{
    return m_state->code == JERR_OUT_OF_MEMORY && !m_state->damaged;
}

Reason JpegInput::reason() const
{
    const JpegState& s = *m_state;
    // Checked in order: too many scans, then damage, then precision, then the memory cap, then
    // libjpeg's own message.
    if (s.tooManyScans)
        return withNumber(ReasonKind::JpegTooManyScans, kMaxJpegScans);
    if (s.damaged)
        return withDetail(ReasonKind::JpegDamaged, s.message);
    if (s.code == JERR_BAD_PRECISION)
        return withNumber(ReasonKind::JpegPrecision, unsigned(s.info.data_precision));
    if (s.code == JERR_NO_BACKING_STORE)
        return withNumber(ReasonKind::TooLargeToDecode, kMaxWholeBytes >> 20);
    // A fixed text stands in when libjpeg left no message.
    return withDetail(ReasonKind::JpegDamaged, s.message[0] ? s.message : "libjpeg error");
}

} // namespace quorvel
