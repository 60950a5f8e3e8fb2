/*
 * Carries out push-to-talk operations in two stages: a call checks its arguments and state and
 * queues a callback in the context, and that callback later does the file or upload work and
 * returns a Completion. Called with doWork false, a callback fills in just the path or id it was
 * given. Recordings and uploads share one encoded form, so the bytes stored for an upload can be
 * written out unchanged or decoded for their text. At most one recording and one playback run at a
 * time, tracked by recording_ and playing_.
 */
#include "platform/voice/PttService.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "platform/voice/VoiceContext.h"

namespace qor::voice {

namespace {

constexpr std::string_view kMagic = "QORVOICE\n";

struct VoiceFile {
    std::int64_t lengthMs = 0;
    std::string text;
};

// A length of 1500 ms with the text "hi" becomes "QORVOICE\n1500\nhi".
std::string Encode(const VoiceFile& f) {
    return std::string(kMagic) + std::to_string(f.lengthMs) + "\n" + f.text;
}

// The recording in `bytes`; none when they are no recording of this SDK.
std::optional<VoiceFile> Decode(std::string_view bytes) {
    if (!bytes.starts_with(kMagic)) return std::nullopt;
    bytes.remove_prefix(kMagic.size());
    const std::size_t end = bytes.find('\n');
    // After the prefix is removed, end is also the number of characters in the length: "1500\nhi"
    // gives 4, and the text starts at offset 5. An empty length or one over ten characters is
    // refused.
    if (end == std::string_view::npos || end == 0 || end > 10) return std::nullopt;
    VoiceFile f;
    const auto [p, ec] = std::from_chars(bytes.data(), bytes.data() + end, f.lengthMs);
    // The parse must stop exactly at the line end, so "15x" is refused; from_chars accepts a minus
    // sign, hence the test for negative values.
    if (ec != std::errc() || p != bytes.data() + end || f.lengthMs < 0) return std::nullopt;
    f.text = std::string(bytes.substr(end + 1));
    return f;
}

// The whole file; none when it cannot be read. A missing file sets *missing.
std::optional<std::string> ReadAll(const std::string& path, bool* missing) {
    // With an error code the check does not throw on a file system error. A directory counts as
    // missing too, as it is no regular file.
    std::error_code ec;
    *missing = !std::filesystem::is_regular_file(path, ec);
    if (*missing) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal and does not set bad(); a real read error does.
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the state is tested lets a failed write of buffered data show up in the
    // result.
    out.flush();
    return static_cast<bool>(out);
}

// Reads the recording at path into *file; the code of the outcome.
std::int32_t ReadRecording(const std::string& path, std::string* bytes, VoiceFile* file) {
    // Either output pointer may be null, and neither output is touched unless the result is kOk.
    bool missing = false;
    std::optional<std::string> all = ReadAll(path, &missing);
    if (missing) return kFileNotFound;
    if (!all) return kIoError;
    std::optional<VoiceFile> f = Decode(*all);
    if (!f) return kBadFile;
    // The decoded text is a copy of its own, so the raw bytes can be moved away here.
    if (bytes) *bytes = std::move(*all);
    if (file) *file = std::move(*f);
    return kOk;
}

}  // namespace

std::int32_t PttService::BeginRecord(const std::string& filePath) {
    if (!context_.initialized_) return kNotInitialized;
    if (filePath.empty()) return kInvalidArgument;
    if (recording_) return kBusy;
    // The path is only stored here; the file is first opened when the finished recording is
    // written.
    recording_ = Recording{filePath, VoiceContext::Now(), false};
    return kOk;
}

std::int32_t PttService::BeginStreamingRecord(const std::string& filePath) {
    if (!context_.initialized_) return kNotInitialized;
    if (filePath.empty()) return kInvalidArgument;
    if (recording_) return kBusy;
    recording_ = Recording{filePath, VoiceContext::Now(), true};
    return kOk;
}

std::int32_t PttService::EndRecord() {
    if (!context_.initialized_) return kNotInitialized;
    if (!recording_) return kNotRecording;
    // Emptying recording_ now lets a new recording begin while this one's completion is still
    // waiting.
    const Recording r = *std::exchange(recording_, std::nullopt);
    // The stop time is taken here, not in the callback, so waiting in the queue does not lengthen
    // the recording.
    const double stop = VoiceContext::Now();
    context_.Queue(r.streaming ? Operation::StreamingSpeech : Operation::RecordFile,
                   [this, r, stop](bool doWork) {
                       if (doWork) return FinishRecording(r, stop);
                       Completion c;
                       c.filepath = r.path;
                       return c;
                   });
    return kOk;
}

std::int32_t PttService::CancelRecord() {
    if (!context_.initialized_) return kNotInitialized;
    if (!recording_) return kNotRecording;
    // Nothing has been queued or written before EndRecord, so dropping the state is enough.
    recording_.reset();
    return kOk;
}

Completion PttService::FinishRecording(const Recording& r, double stopSeconds) {
    Completion c;
    c.filepath = r.path;
    // A start at 2.0 s and a stop at 3.25 s give 1250 ms. A negative span becomes 0, because
    // Decode refuses negative lengths. The spoken text is read when this runs, not when EndRecord
    // was called.
    VoiceFile file{std::llround(std::max(0.0, stopSeconds - r.startSeconds) * 1000.0), context_.spokenText_};
    const std::string bytes = Encode(file);
    if (!WriteAll(r.path, bytes)) {
        c.code = kIoError;
        return c;
    }
    if (r.streaming) {
        // The id comes from the number of stored uploads, so with two present the next is "qv-3".
        // Entries must not be removed, or an id could be given out twice.
        context_.uploads_.emplace_back("qv-" + std::to_string(context_.uploads_.size() + 1), bytes);
        c.fileid = context_.uploads_.back().first;
        c.result = file.text;
    }
    return c;
}

std::int32_t PttService::Upload(const std::string& filePath) {
    if (!context_.initialized_) return kNotInitialized;
    if (filePath.empty()) return kInvalidArgument;
    // The path is captured by value because the caller's string may be gone when the callback
    // runs.
    context_.Queue(Operation::UploadFile, [this, filePath](bool doWork) {
        Completion c;
        c.filepath = filePath;
        if (!doWork) return c;
        std::string bytes;
        // The file is decoded as a check before it is stored, so one that is no recording gets no
        // id.
        c.code = ReadRecording(filePath, &bytes, nullptr);
        if (c.code != kOk) return c;
        context_.uploads_.emplace_back("qv-" + std::to_string(context_.uploads_.size() + 1), std::move(bytes));
        c.fileid = context_.uploads_.back().first;
        return c;
    });
    return kOk;
}

std::int32_t PttService::Download(const std::string& fileId, const std::string& filePath) {
    if (!context_.initialized_) return kNotInitialized;
    if (fileId.empty() || filePath.empty()) return kInvalidArgument;
    context_.Queue(Operation::DownloadFile, [this, fileId, filePath](bool doWork) {
        Completion c;
        c.filepath = filePath;
        c.fileid = fileId;
        if (!doWork) return c;
        // Each match returns from inside the loop, so getting past it means the id is unknown.
        for (const auto& [id, bytes] : context_.uploads_) {
            if (id != fileId) continue;
            c.code = WriteAll(filePath, bytes) ? kOk : kIoError;
            return c;
        }
        c.code = kUnknownFileId;
        return c;
    });
    return kOk;
}

std::int32_t PttService::Play(const std::string& filePath) {
    if (!context_.initialized_) return kNotInitialized;
    if (filePath.empty()) return kInvalidArgument;
    if (playing_) return kBusy;
    // The file is read now for its length; a bad file fails at the next frame.
    VoiceFile file;
    const std::int32_t code = ReadRecording(filePath, nullptr, &file);
    // Counting starts at 1, which keeps 0 free to mean no playback. A file that failed to read
    // takes a number as well, but does not set playing_.
    const std::uint64_t play = ++lastPlay_;
    if (code == kOk) {
        playing_ = play;
        playingPath_ = filePath;
    }
    // StopPlay finds the queued completion by this number.
    context_.TagNext(play);
    // The last argument is the playback's length in seconds, so 2500 ms gives 2.5; a file that
    // could not be read gets 0.
    context_.Queue(
        Operation::PlayFile,
        [this, filePath, code, play](bool doWork) {
            // Clears the state only if it still belongs to this playback, whatever doWork says, so
            // a later one is left alone.
            if (playing_ == play) {
                playing_ = 0;
                playingPath_.clear();
            }
            Completion c;
            c.filepath = filePath;
            if (doWork) c.code = code;
            return c;
        },
        code == kOk ? static_cast<double>(file.lengthMs) / 1000.0 : 0.0);
    return kOk;
}

std::int32_t PttService::StopPlay() {
    if (!context_.initialized_) return kNotInitialized;
    if (!playing_) return kNotRecording;
    const std::uint64_t play = std::exchange(playing_, 0);
    // The queued completion is withdrawn before the kStopped one is posted, so that one playback
    // does not report twice.
    context_.Cancel(Operation::PlayFile, [play](std::uint64_t tag) { return tag == play; });
    Completion c;
    // Set by hand because this completion goes through Post; the queued operations hand theirs to
    // Queue.
    c.op = Operation::PlayFile;
    c.code = kStopped;
    c.filepath = std::exchange(playingPath_, {});
    context_.Post(std::move(c));
    return kOk;
}

std::int32_t PttService::Transcribe(const std::string& fileId) {
    if (!context_.initialized_) return kNotInitialized;
    if (fileId.empty()) return kInvalidArgument;
    context_.Queue(Operation::SpeechToText, [this, fileId](bool doWork) {
        Completion c;
        c.fileid = fileId;
        if (!doWork) return c;
        for (const auto& [id, bytes] : context_.uploads_) {
            if (id != fileId) continue;
            std::optional<VoiceFile> f = Decode(bytes);
            // The stored bytes are decoded again here, since uploads keep the encoded form and not
            // the text.
            c.code = f ? kOk : kBadFile;
            if (f) c.result = std::move(f->text);
            return c;
        }
        c.code = kUnknownFileId;
        return c;
    });
    return kOk;
}

// A field the operation left empty is passed on as an empty string, such as the file id of a
// failed upload.
void PttService::Raise(const Completion& c) const {
    switch (c.op) {
        case Operation::RecordFile: OnRecordFileComplete.Raise(c.code, c.filepath); break;
        case Operation::UploadFile: OnUploadFileComplete.Raise(c.code, c.filepath, c.fileid); break;
        case Operation::DownloadFile: OnDownloadFileComplete.Raise(c.code, c.filepath, c.fileid); break;
        case Operation::PlayFile: OnPlayFileComplete.Raise(c.code, c.filepath); break;
        case Operation::SpeechToText: OnSpeechToTextComplete.Raise(c.code, c.fileid, c.result); break;
        case Operation::StreamingSpeech:
            OnStreamingSpeechComplete.Raise(c.code, c.fileid, c.filepath, c.result);
            break;
    }
}

void PttService::RemoveAllHandlers() {
    OnRecordFileComplete.RemoveAll();
    OnUploadFileComplete.RemoveAll();
    OnDownloadFileComplete.RemoveAll();
    OnPlayFileComplete.RemoveAll();
    OnSpeechToTextComplete.RemoveAll();
    OnStreamingSpeechComplete.RemoveAll();
}

// Queued callbacks are not touched here. lastPlay_ keeps counting, so an older play callback
// cannot match a playback started afterwards.
void PttService::StopAll() noexcept {
    recording_.reset();
    playing_ = 0;
    playingPath_.clear();
}

}  // namespace qor::voice
