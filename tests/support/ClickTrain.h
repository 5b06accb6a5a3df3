#pragma once
// Latency measurements with clicks: a click train to play into a path (a WAV file for a browser's
// fake microphone, PCM for a SIP caller or a sound server), the onsets of clicks found again in what
// came out (decoded audio or a zone's RTP packets), and the pairing of sent and received clicks into
// latencies with their median and 95th percentile.
//
// Chromium plays a WAV file as its microphone with
//   --use-fake-device-for-media-stream --use-fake-ui-for-media-stream
//   --use-file-for-fake-audio-capture=/path/clicks.wav      (append %noloop to play it only once)
// It takes 16-bit PCM WAV (mono or stereo, any common rate; 48 kHz needs no resampling) and loops it
// from the moment the page opens the microphone. The page should ask for the microphone without
// echo cancellation, noise suppression and automatic gain, which would otherwise reshape clicks.

#include <QString>
#include <cstdint>
#include <vector>

#include "RtpTestReceiver.h"

namespace qamtest {

// Short tone bursts (a rounded attack and release of 0.5 ms) at regular times in silence.
struct ClickTrain {
    int sampleRate = 48000;
    int channels = 1;
    int clicks = 20;
    double firstAt = 0.5;  // seconds of silence before the first click
    double period = 0.5;   // seconds from one click to the next; longer than the latency measured
    double clickMs = 5.0;
    double frequency = 1000.0;  // inside every zone codec's band, 8 kHz G.711 included
    double amplitude = 0.8;     // of full scale
    double tail = 0.5;          // seconds of silence after the last click

    double clickAt(int index) const { return firstAt + index * period; }
    std::vector<double> clickTimes() const;
    double seconds() const { return clickAt(clicks - 1) + clickMs / 1000.0 + tail; }
};

// Interleaved 16-bit samples of the train (the same on every channel).
std::vector<int16_t> clickTrainSamples(const ClickTrain& train);
// The train as a 16-bit PCM WAV file.
bool writeClickTrainWav(const QString& path, const ClickTrain& train);

// Seconds from the first sample to each click in mono audio: where the signal first reaches
// threshold x its loudest sample, after at least minGap seconds below a twentieth of it.
std::vector<double> clickOnsets(const std::vector<float>& samples, int sampleRate, double minGap = 0.1,
                                double threshold = 0.3);

// A click found in RTP packets: the arrival of the packet in which it starts, and where in it.
struct ClickArrival {
    int64_t packetArrivalUs = 0;
    double offsetInPacket = 0.0;  // seconds from the packet's first sample to the onset
    int64_t arrivalUs() const { return packetArrivalUs + static_cast<int64_t>(offsetInPacket * 1e6); }
};
// Decodes the packets of a zone codec (payload type 0, 8, 9, 10, 11 or 14) in order and finds the
// clicks in them.
std::vector<ClickArrival> clickArrivals(const std::vector<ReceivedRtp>& packets, int payloadType,
                                        double minGap = 0.1, double threshold = 0.3);

// Pairs each sent click with the first received onset at or after it and within maxLatency (both in
// ascending order, in the same clock and unit); a received onset answers one click at most, clicks
// without one are left out. Returns the latencies in order.
std::vector<double> matchClicks(const std::vector<double>& sent, const std::vector<double>& received,
                                double maxLatency);

struct LatencySummary {
    int sent = 0;
    int matched = 0;
    double median = 0, p95 = 0, max = 0;  // 0 when nothing matched
};
// The nearest-rank percentile (fraction 0.5 = median) of values; 0 for none.
double percentile(std::vector<double> values, double fraction);
LatencySummary summarise(const std::vector<double>& latencies, int sent);

}  // namespace qamtest
