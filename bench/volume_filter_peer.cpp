// A peer beside the kernels: FFmpeg's volume filter, on 16-bit mono frames
// with precision=fixed, driven through libavfilter's own API (buffer source,
// volume, buffer sink). Not exact: it rounds the gain to a multiple of 1/256
// and rounds each product, where the library truncates the exact one. Each
// iteration hands the filter graph one frame and takes it back; the frame is
// writable, so the filter scales it in place, as the callbacks do. Linked
// into the benchmark only; the library depends on nothing of this.
#include "baselines.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;

// abuffer -> volume -> abuffersink, for mono 16-bit samples.
class VolumeGraph {
  public:
    explicit VolumeGraph(float gain) : graph_(avfilter_graph_alloc()) {
        char source[128];
        std::snprintf(source, sizeof source,
                      "sample_rate=%d:sample_fmt=s16:channel_layout=mono:time_base=1/%d",
                      kSampleRate, kSampleRate);
        char volume[64];
        std::snprintf(volume, sizeof volume, "volume=%g:precision=fixed", gain);
        AVFilterContext *scale = nullptr;
        ok_ = graph_ != nullptr &&
              avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", source,
                                           nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&scale, avfilter_get_by_name("volume"), "volume", volume,
                                           nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out",
                                           nullptr, nullptr, graph_) >= 0 &&
              avfilter_link(source_, 0, scale, 0) >= 0 && avfilter_link(scale, 0, sink_, 0) >= 0 &&
              avfilter_graph_config(graph_, nullptr) >= 0;
    }
    ~VolumeGraph() { avfilter_graph_free(&graph_); }
    VolumeGraph(const VolumeGraph &) = delete;
    VolumeGraph &operator=(const VolumeGraph &) = delete;

    bool ok() const { return ok_; }

    // Scales `frame` through the graph; it comes back holding the result.
    bool run(AVFrame *frame) {
        return av_buffersrc_add_frame(source_, frame) >= 0 &&
               av_buffersink_get_frame(sink_, frame) >= 0;
    }

  private:
    AVFilterGraph *graph_;
    AVFilterContext *source_ = nullptr;
    AVFilterContext *sink_ = nullptr;
    bool ok_ = false;
};

void BM_VolumeFilter(benchmark::State &state, float gain) {
    VolumeGraph graph(gain);
    AVFrame *frame = av_frame_alloc();
    const std::vector<int16_t> input = tovrin_bench::makeSamples(state.range(0));
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = kSampleRate;
    frame->nb_samples = static_cast<int>(input.size());
    av_channel_layout_default(&frame->ch_layout, 1);
    if (!graph.ok() || av_frame_get_buffer(frame, 0) < 0) {
        state.SkipWithError("could not set up the volume filter");
        av_frame_free(&frame);
        return;
    }
    std::memcpy(frame->data[0], input.data(), input.size() * sizeof input[0]);
    int64_t pts = 0;
    for (auto _ : state) {
        frame->pts = pts;
        pts += frame->nb_samples;
        if (!graph.run(frame)) {
            state.SkipWithError("the volume filter failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size() * 2));
    av_frame_free(&frame);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("ffmpeg_volume/mono", BM_VolumeFilter, tovrin_bench::kFastGain)
        ->Apply([](benchmark::internal::Benchmark *b) {
            for (const int64_t size : tovrin_bench::kSizes) {
                b->Arg(size);
            }
        });
    return true;
}();

} // namespace
