// Every message text of the wave stream library, verbatim (the ")" after four codes and
// the repeated 855 are part of the texts).
#pragma once

namespace qel::brokmsg {

// Opening, handles, getters.
inline constexpr char kNoMemory[] = "E2006110101 : Can not allocate memory.";
// The number, not the wording, tells which call refused: a null path has 112 here and 124 on
// opening for reading, with the same text after the colon.
inline constexpr char kWriteNullPath[] = "E2006110112 : NULL pointer is passed.";
// Fits the second message of NewHandle, which reports kNoMemory first. A shortage of memory
// therefore shows as two messages, the cause and then the call that failed.
inline constexpr char kWriteNoHandle[] = "E2006110117 : Can not create BROK handle.";
// Worded like kCannotCreateFile (805) further down. Search a log by number when the two have to be
// told apart.
inline constexpr char kWriteCannotCreate[] = "E2006110118 : Can not create file.";
inline constexpr char kWriteNoHeader[] = "E2006110119 : Can not create file header.";
inline constexpr char kOpenNullPath[] = "E2006110124 : NULL pointer is passed.";
inline constexpr char kOpenNoHandle[] = "E2006110125 : Can not create BROK handle.";
inline constexpr char kOpenCannotOpen[] = "E2006110126 : Can not open file.";
inline constexpr char kOpenNoHeader[] = "E2006110127 : Can not decode file header.";
// Shared by BROK_Close and BROK_Discard, so this code alone does not say which of the two was
// given the bad handle.
inline constexpr char kCloseNull[] = "E2006110132 : NULL pointer is passed.";
inline constexpr char kReadFrameNull[] = "E2006110134 : NULL pointer is passed.";
inline constexpr char kWriteFrameNull[] = "E2006110136 : NULL pointer is passed.";
// Checked reports this and the next three before the getter returns -1. They cover a handle that
// is not live as well as a null one, although the text speaks only of NULL.
inline constexpr char kRateNull[] = "E2006110138 : NULL pointer is passed.";
inline constexpr char kChannelsNull[] = "E2006110139 : NULL pointer is passed.";
inline constexpr char kSamplesNull[] = "E2006110141 : NULL pointer is passed.";
inline constexpr char kFileSizeNull[] = "E2006110142 : NULL pointer is passed.";

// Writing.
inline constexpr char kOver2GB[] = "E2006110601 : File size becomes over 2GB.";
// The nine WAV codes 777 to 785 have AIFF twins exactly 95 higher, in the same order: 777 pairs
// with 872 and 785 with 880. Keep the two lists in step when looking up or moving an entry.
inline constexpr char kWavNotWave[] = "E2006110777 : File format is not WAVE.";
// The rate and the bit depth have two refusals each, a wrong value and one that is not available.
// Channels and sample count have only the first kind.
inline constexpr char kWavRateWrong[] = "E2006110778 : Sampling frequency is wrong.";
inline constexpr char kWavRateNotAvailable[] = "E2006110779 : This sampling frequency is not available.";
inline constexpr char kWavChannelsWrong[] = "E2006110780 : The number of channels is wrong.";
inline constexpr char kWavBitsWrong[] = "E2006110781 : Quantization bits is wrong.";
inline constexpr char kWavBitsNotAvailable[] = "E2006110782 : This quantization bits is not available.";
inline constexpr char kWavSamplesWrong[] = "E2006110783 : The number of samples is wrong.";
inline constexpr char kWavChunkSize[] = "E2006110784 : Wrong chunk size.";
// The encode failures name the chunk that holds the samples, 'data' in a WAV file and 'SSND' in an
// AIFF file, so here the twins differ in wording as well as in number.
inline constexpr char kWavDataEncode[] = "E2006110785 : Failed to encode 'data' chunk.";
inline constexpr char kCannotCreateFile[] = "E2006110805 : Can not create file.";
// This list has its own constants although much of the wording repeats the WAV list: only the
// number shows which container was being written.
inline constexpr char kAifNotAiff[] = "E2006110872 : File format is not AIFF.";
inline constexpr char kAifRateWrong[] = "E2006110873 : Sampling frequency is wrong.";
inline constexpr char kAifRateNotAvailable[] = "E2006110874 : This sampling frequency is not available.";
inline constexpr char kAifChannelsWrong[] = "E2006110875 : The number of channels is wrong.";
inline constexpr char kAifBitsWrong[] = "E2006110876 : Quantization bits is wrong.";
inline constexpr char kAifBitsNotAvailable[] = "E2006110877 : This quantization bits is not available.";
inline constexpr char kAifSamplesWrong[] = "E2006110878 : The number of samples is wrong.";
inline constexpr char kAifChunkSize[] = "E2006110879 : Wrong chunk size.";
inline constexpr char kAifSsndEncode[] = "E2006110880 : Failed to encode 'SSND' chunk.";

// Reading: the RIFF walk.
inline constexpr char kRiffChunkName[] = "E2006110715 : Can not get chunk name.";
// The walk texts follow a pattern: "get" is for an identifier that could not be obtained,
// "confirm" for one that did not prove to be the expected one. Most chunks add a third text for a
// wrong size.
inline constexpr char kRiffGet[] = "E2006110716 : Can not get 'RIFF' string.";
inline constexpr char kRiffConfirm[] = "E2006110717 : 'RIFF' string can not be confirmed.";
// 'WAVE' is the form type at byte 8, after 'RIFF' and its size field, and not a chunk with a size
// of its own. That is why it has no size text.
inline constexpr char kWaveGet[] = "E2006110719 : Can not get 'WAVE' string.";
inline constexpr char kWaveConfirm[] = "E2006110720 : 'WAVE' string can not be confirmed.";
// Chunk identifiers are four bytes long, so the trailing space in 'pad ' belongs to the name, as
// it does in 'fmt ' and 'cue '. From here the get, confirm and size texts of a chunk mostly take
// three numbers in a row.
inline constexpr char kPadGet[] = "E2006110721 : Can not get 'pad ' string.";
inline constexpr char kPadConfirm[] = "E2006110722 : 'pad ' string can not be confirmed.";
inline constexpr char kPadSize[] = "E2006110723 : The size written in 'pad ' chunk is wrong.";
inline constexpr char kFmtGet[] = "E2006110724 : Can not get 'fmt ' string.";
inline constexpr char kFmtConfirm[] = "E2006110725 : 'fmt ' string can not be confirmed.";
inline constexpr char kFmtSize[] = "E2006110726 : The size written in 'fmt ' chunk is wrong.";
// The byte rate is the sample rate times the bytes per frame: 44100 Hz in 16-bit stereo is 44100 *
// 4 = 176400.
inline constexpr char kByteRate[] = "E2006110727 : Wrong byte rate.";
// For whole-byte samples the block size is channels * bits / 8, so 16-bit stereo gives 2 * 16 / 8
// = 4 bytes per frame. The three header fields depend on one another, hence one text for all of
// them.
inline constexpr char kBlockRelation[] =
    "E2006110728 : The relations among the block size, the quantization bit and the number of channels are not correct.";
inline constexpr char kFactGet[] = "E2006110729 : Can not get 'fact' string.";
inline constexpr char kFactConfirm[] = "E2006110730 : 'fact' string can not be confirmed.";
inline constexpr char kFactSize[] = "E2006110731 : The size written in 'fact' chunk is wrong.";
// Cue points are what BROK_GetMarker hands out for a WAVE file.
inline constexpr char kCueGet[] = "E2006110732 : Can not get 'cue ' string.";
inline constexpr char kCueConfirm[] = "E2006110733 : 'cue ' string can not be confirmed.";
// The text names 'MARK', the AIFF chunk for markers, and matches kMarkSize (840) word for word.
// The number 734 places it in the RIFF walk.
inline constexpr char kCueSize[] = "E2006110734 : The size written in 'MARK' chunk is wrong.";
// Concerns an entry inside the cue chunk rather than the chunk itself, so it stands outside the
// usual group of three.
inline constexpr char kCueChunkName[] = "E2006110735 : Can not get the chunk name of a marker.";
inline constexpr char kPlstGet[] = "E2006110736 : Can not get 'plst' string.";
inline constexpr char kPlstConfirm[] = "E2006110737 : 'plst' string can not be confirmed.";
inline constexpr char kPlstSize[] = "E2006110738 : The size written in 'plst' chunk is wrong.";
inline constexpr char kAdtlGet[] = "E2006110739 : Can not get 'adtl' string.";
inline constexpr char kAdtlConfirm[] = "E2006110740 : 'adtl' string can not be confirmed.";
inline constexpr char kAdtlSize[] = "E2006110741 : The size written in 'adtl' chunk is wrong.";
// The sampler loops that BROK_GetLoop returns come from this chunk.
inline constexpr char kSmplGet[] = "E2006110742 : Can not get 'smpl' string.";
inline constexpr char kSmplConfirm[] = "E2006110743 : 'smpl' string can not be confirmed.";
inline constexpr char kSmplSize[] = "E2006110744 : The size written in 'smpl' chunk is wrong.";
inline constexpr char kTlstGet[] = "E2006110745 : Can not get 'tlst' string.";
inline constexpr char kTlstConfirm[] = "E2006110746 : 'tlst' string can not be confirmed.";
inline constexpr char kTlstSize[] = "E2006110747 : The size written in 'tlst' chunk is wrong.";
// Lower-case 'inst' is the RIFF chunk; AIFF has an upper-case 'INST'. Identifiers are
// case-sensitive, and the AIFF constants carry the prefix kAif because both sets share this
// namespace.
inline constexpr char kInstGet[] = "E2006110748 : Can not get 'inst' string.";
inline constexpr char kInstConfirm[] = "E2006110749 : 'inst' string can not be confirmed.";
inline constexpr char kInstSize[] = "E2006110750 : The size written in 'inst' chunk is wrong.";
// 'labl', 'note' and 'ltxt' are entries within an 'adtl' list, so each has codes apart from those
// of the list that holds them.
inline constexpr char kLablGet[] = "E2006110751 : Can not get 'labl' string.";
inline constexpr char kLablConfirm[] = "E2006110752 : 'labl' string can not be confirmed.";
inline constexpr char kLablSize[] = "E2006110753 : The size written in 'labl' chunk is wrong.";
inline constexpr char kNoteGet[] = "E2006110754 : Can not get 'note' string.";
inline constexpr char kNoteConfirm[] = "E2006110755 : 'note' string can not be confirmed.";
inline constexpr char kNoteSize[] = "E2006110756 : The size written in 'note' chunk is wrong.";
inline constexpr char kLtxtGet[] = "E2006110757 : Can not get 'ltxt' string.";
inline constexpr char kLtxtConfirm[] = "E2006110758 : 'ltxt' string can not be confirmed.";
inline constexpr char kLtxtSize[] = "E2006110759 : The size written in 'ltxt' chunk is wrong.";
inline constexpr char kFileGet[] = "E2006110760 : Can not get 'file' string.";
inline constexpr char kFileConfirm[] = "E2006110761 : 'file' string can not be confirmed.";
// The size field of a chunk named 'file', not the length of the file on disk. A header that
// disagrees with the real length has kHeaderSize (801).
inline constexpr char kFileSize[] = "E2006110762 : The size written in 'file' chunk is wrong.";
inline constexpr char kDataGet[] = "E2006110763 : Can not get 'data' string.";
inline constexpr char kDataConfirm[] = "E2006110764 : 'data' string can not be confirmed.";
inline constexpr char kDataSize[] = "E2006110765 : The size written in 'data' chunk is wrong.";
// Differs from kBlockRelation (728): that one is about fields that contradict each other, this one
// about a block size that is not known.
inline constexpr char kUnknownBlockSize[] = "E2006110766 : Unknown block size.";
// Names no chunk, unlike the size texts above. The AIFF walk has the same wording under 862.
inline constexpr char kRiffUnknownSize[] = "E2006110767 : The size written in chunk is wrong.";

// Reading: WAVE validation.
inline constexpr char kNoRiff[] = "E2006110768 : Can not find 'RIFF' chunk.";
// RIFF data is little-endian and AIFF data big-endian, so each container has its own endian text.
inline constexpr char kWavEndian[] = "E2006110769 : Wrong endian type.";
// The reading codes 770 to 776 say the same as the writing codes 777 to 783, each 7 lower. For
// example, a wrong channel count is 773 when reading and 780 when writing.
inline constexpr char kNotWave[] = "E2006110770 : File format is not WAVE.";
inline constexpr char kWavRate[] = "E2006110771 : Sampling frequency is wrong.";
inline constexpr char kWavRateRange[] = "E2006110772 : This sampling frequency is not available.";
inline constexpr char kWavChannels[] = "E2006110773 : The number of channels is wrong.";
inline constexpr char kWavBits[] = "E2006110774 : Quantization bits is wrong.";
// Code that splits a message at " : " gets the bracket as part of the number here, "E2006110775)".
// Compare the digits alone.
inline constexpr char kWavBitsRange[] = "E2006110775) : This quantization bits is not available.";
inline constexpr char kWavSamples[] = "E2006110776 : The number of samples is wrong.";

// Reading: opening and the header check.
inline constexpr char kHeaderSize[] = "E2006110801 : The size written in header is not same as actual file size.";
// The same wording as kOpenCannotOpen (126), under a number of its own.
inline constexpr char kCannotOpen[] = "E2006110802 : Can not open file.";
inline constexpr char kTooSmall[] = "E2006110803 : File size is too small.";

// Reading: the AIFF walk.
inline constexpr char kAifChunkName[] = "E2006110815 : Can not get chunk name.";
// The first texts of the AIFF walk lie 100 above those of the RIFF walk: 816 for 'FORM' answers to
// 716 for 'RIFF', and 820 for 'AIFF' to 720 for 'WAVE'. The chunks after that differ, and the rule
// ends there.
inline constexpr char kFormGet[] = "E2006110816 : Can not get 'FORM' string.";
inline constexpr char kFormConfirm[] = "E2006110817 : 'FORM' string can not be confirmed.";
inline constexpr char kAiffGet[] = "E2006110819 : Can not get 'AIFF' string.";
inline constexpr char kAiffConfirm[] = "E2006110820 : 'AIFF' string can not be confirmed.";
inline constexpr char kFverGet[] = "E2006110821 : Can not get 'FVER' string.";
inline constexpr char kFverConfirm[] = "E2006110822 : 'FVER' string can not be confirmed.";
inline constexpr char kFverSize[] = "E2006110823 : The size written in 'FVER' chunk is wrong.";
// 'COMM' is the AIFF counterpart of 'fmt '. It stores no byte rate or block size, so this walk has
// no twins of kByteRate and kBlockRelation.
inline constexpr char kCommGet[] = "E2006110824 : Can not get 'COMM' string.";
inline constexpr char kCommConfirm[] = "E2006110825 : 'COMM' string can not be confirmed.";
inline constexpr char kCommSize[] = "E2006110826 : The size written in 'COMM' chunk is wrong.";
// The texts for 'MARK' are not in one run: these are 827 and 828, while its size and the marker
// names follow at 840 and 841.
inline constexpr char kMarkGet[] = "E2006110827 : Can not get 'MARK' string.";
inline constexpr char kMarkConfirm[] = "E2006110828 : 'MARK' string can not be confirmed.";
inline constexpr char kMidiGet[] = "E2006110831 : Can not get 'MIDI' string.";
inline constexpr char kMidiConfirm[] = "E2006110832 : 'MIDI' string can not be confirmed.";
inline constexpr char kMidiSize[] = "E2006110833 : The size written in 'MIDI' chunk is wrong.";
inline constexpr char kAesdGet[] = "E2006110834 : Can not get 'AESD' string.";
inline constexpr char kAesdConfirm[] = "E2006110835 : 'AESD' string can not be confirmed.";
inline constexpr char kAesdSize[] = "E2006110836 : The size written in 'AESD' chunk is wrong.";
inline constexpr char kApplGet[] = "E2006110837 : Can not get 'APPL' string.";
inline constexpr char kApplConfirm[] = "E2006110838 : 'APPL' string can not be confirmed.";
inline constexpr char kApplSize[] = "E2006110839 : The size written in 'APPL' chunk is wrong.";
inline constexpr char kMarkSize[] = "E2006110840 : The size written in 'MARK' chunk is wrong.";
// The name of a single marker inside 'MARK'. The separate 'NAME' chunk has kNameGet and its
// neighbours.
inline constexpr char kMarkName[] = "E2006110841 : Can not get marker name.";
// The source of the sustain and release loops that BROK_GetInstLoop returns; they refer to markers
// by identifier, not by position.
inline constexpr char kAifInstGet[] = "E2006110842 : Can not get 'INST' string.";
inline constexpr char kAifInstConfirm[] = "E2006110843 : 'INST' string can not be confirmed.";
inline constexpr char kAifInstSize[] = "E2006110844 : The size written in 'INST' chunk is wrong.";
inline constexpr char kComtGet[] = "E2006110845 : Can not get 'COMT' string.";
inline constexpr char kComtConfirm[] = "E2006110846 : 'COMT' string can not be confirmed.";
inline constexpr char kComtSize[] = "E2006110847 : The size written in 'COMT' chunk is wrong.";
inline constexpr char kNameGet[] = "E2006110848 : Can not get 'NAME' string.";
inline constexpr char kNameConfirm[] = "E2006110849 : 'NAME' string can not be confirmed.";
inline constexpr char kNameSize[] = "E2006110850 : The size written in 'NAME' chunk is wrong.";
inline constexpr char kAuthGet[] = "E2006110851 : Can not get 'AUTH' string.";
inline constexpr char kAuthConfirm[] = "E2006110852 : 'AUTH' string can not be confirmed.";
inline constexpr char kAuthSize[] = "E2006110853 : The size written in 'AUTH' chunk is wrong.";
// The space after the bracket fills the identifier up to four bytes, so a comparison must include
// it.
inline constexpr char kCopyGet[] = "E2006110854 : Can not get '(c) ' string.";
inline constexpr char kCopyConfirm[] = "E2006110855 : '(c) ' string can not be confirmed.";
// Shares 855 with the line above, so a lookup by number alone finds two meanings and the text has
// to decide.
inline constexpr char kCopySize[] = "E2006110855 : The size written in '(c) ' chunk is wrong.";
inline constexpr char kAnnoGet[] = "E2006110856 : Can not get 'ANNO' string.";
inline constexpr char kAnnoConfirm[] = "E2006110857 : 'ANNO' string can not be confirmed.";
inline constexpr char kAnnoSize[] = "E2006110858 : The size written in 'ANNO' chunk is wrong.";
// 'SSND' holds the sample frames, the part that 'data' plays in a WAVE file.
inline constexpr char kSsndGet[] = "E2006110859 : Can not get 'SSND' string.";
inline constexpr char kSsndConfirm[] = "E2006110860 : 'SSND' string can not be confirmed.";
inline constexpr char kSsndSize[] = "E2006110861 : The size written in 'SSND' chunk is wrong.";
inline constexpr char kAifUnknownSize[] = "E2006110862 : The size written in chunk is wrong.";

// Reading: AIFF validation.
inline constexpr char kNoForm[] = "E2006110863 : Can not find 'FORM' chunk.";
inline constexpr char kAifEndian[] = "E2006110864 : Wrong endian type.";
// AIFF validation runs 95 above the WAVE list, as the writing codes do: 770 becomes 865 and 776
// becomes 871.
inline constexpr char kNotAiff[] = "E2006110865 : File format is not AIFF.";
inline constexpr char kAifRate[] = "E2006110866 : Sampling frequency is wrong.";
inline constexpr char kAifRateRange[] = "E2006110867 : This sampling frequency is not available.";
inline constexpr char kAifChannels[] = "E2006110868 : The number of channels is wrong.";
inline constexpr char kAifBits[] = "E2006110869 : Quantization bits is wrong.";
// Carries the same bracket after the number as kWavBitsRange, 95 lower.
inline constexpr char kAifBitsRange[] = "E2006110870) : This quantization bits is not available.";
inline constexpr char kAifSamples[] = "E2006110871 : The number of samples is wrong.";

// Reading: the header check and the handle check.
inline constexpr char kUnknownContainer[] = "E2006110881 : Can not confirm the file format.";
inline constexpr char kNoIdentifier[] = "E2006110882 : Can not get the file identifier.";
// The same wording as kBadContainer (889), so only the number separates the two.
inline constexpr char kBadIdentifier[] = "E2006110883 : Can not confirm the file identifier.";
inline constexpr char kNoDataSize[] = "E2006110884 : Can not get the data size.";
// The texts from here to 889 correspond to fields of the handle record: stream, byteOrder, format,
// reader and container.
inline constexpr char kNoStream[] = "E2006110885 : File pointer is NULL.";
inline constexpr char kBadEndian[] = "E2006110886 : Can not confirm endian type.";
// Repeats the wording of kUnknownContainer (881) under another number.
inline constexpr char kBadFormat[] = "E2006110887 : Can not confirm the file format.";
inline constexpr char kNoReader[] = "E2006110888 : Can not mount file I/O interface.";
inline constexpr char kBadContainer[] = "E2006110889 : Can not confirm the file identifier.";

}  // namespace qel::brokmsg
