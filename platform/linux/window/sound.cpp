// The speaker tone: a sine wave of the given frequency and length played on
// ALSA's "default" device. The call returns only once the length has passed,
// whether or not there is a sound device to play on.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/linux/system/process/monotonic_clock.h"
#include "platform/linux/system/process/platform_log.h"
#include "platform/win32.h"

namespace {

constexpr unsigned SAMPLE_RATE = 48000;
constexpr unsigned LATENCY_US = 50000;
constexpr snd_pcm_uframes_t CHUNK_FRAMES = 1024;
constexpr double AMPLITUDE = 0.5 * 32767;
constexpr double TWO_PI = 6.283185307179586;

// The frequencies the system's Beep accepts.
constexpr DWORD LOWEST_FREQUENCY = 37;
constexpr DWORD HIGHEST_FREQUENCY = 32767;

// A missing or busy sound device is no error here: stay quiet about it.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void play_tone(DWORD frequency, DWORD duration_ms) {
    snd_lib_error_set_handler(ignore_alsa_error);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return;
    }
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SAMPLE_RATE, 1,
                           LATENCY_US) == 0) {
        const snd_pcm_uframes_t total = static_cast<snd_pcm_uframes_t>(SAMPLE_RATE) * duration_ms / 1000;
        const double step = TWO_PI * frequency / SAMPLE_RATE;
        std::vector<int16_t> chunk(CHUNK_FRAMES);
        snd_pcm_uframes_t written = 0;
        bool failed = false;
        while (written < total && !failed) {
            const snd_pcm_uframes_t count = std::min(CHUNK_FRAMES, total - written);
            for (snd_pcm_uframes_t i = 0; i < count; ++i) {
                chunk[i] = static_cast<int16_t>(std::lround(AMPLITUDE * std::sin(step * (written + i))));
            }
            snd_pcm_sframes_t done = snd_pcm_writei(pcm, chunk.data(), count);
            if (done < 0) {
                done = snd_pcm_recover(pcm, static_cast<int>(done), 1);
                failed = done < 0;
                continue;
            }
            written += static_cast<snd_pcm_uframes_t>(done);
        }
        if (!failed) {
            snd_pcm_drain(pcm);
        }
    }
    snd_pcm_close(pcm);
}

}  // namespace

BOOL Beep(DWORD frequency, DWORD duration_ms) {
    platform_log("Beep frequency=%u ms=%u", static_cast<unsigned>(frequency), static_cast<unsigned>(duration_ms));
    if (frequency < LOWEST_FREQUENCY || frequency > HIGHEST_FREQUENCY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const monotonic::Deadline end = monotonic::Deadline::in_ms(duration_ms);
    play_tone(frequency, duration_ms);
    monotonic::sleep_until(end);
    return TRUE;
}
