#!/usr/bin/env python3
"""An independent WAV reader and writer for the sound tests (standard library
only).

  info PATH                  -> "channels rate sample_width frames"
  samples PATH               -> the samples, space-separated
  write PATH RATE CH S...    -> writes 16-bit PCM samples
  freq PATH                  -> the frequency of a square-ish mono signal in Hz,
                                from its rising crossings of the mean level
"""
import struct
import sys
import wave


def read(path):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
        info = (w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())
    return info, list(struct.unpack("<%dh" % (len(data) // 2), data))


def main(argv):
    cmd, path = argv[1], argv[2]
    if cmd == "info":
        info, _ = read(path)
        print(*info)
    elif cmd == "samples":
        _, s = read(path)
        print(*s)
    elif cmd == "write":
        rate, channels = int(argv[3]), int(argv[4])
        samples = [int(x) for x in argv[5:]]
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    elif cmd == "freq":
        (channels, rate, _, _), s = read(path)
        if channels != 1 or len(s) < 2:
            sys.exit("need a mono capture")
        mean = sum(s) / len(s)
        rises = [i for i in range(1, len(s)) if s[i - 1] < mean <= s[i]]
        if len(rises) < 2:
            sys.exit("no periodic signal")
        periods = (rises[-1] - rises[0]) / (len(rises) - 1)
        print("%.3f" % (rate / periods))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
