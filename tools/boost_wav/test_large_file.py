"""The WAV tool (tools/boost_wav/boost_wav.py) on the largest data chunk a
WAV file holds, against the library that TOVRIN_LIBRARY names: a program of
its own, run beside test_boost_wav.py's, as the tool takes half a minute to
measure and boost it."""
import os
import struct
import unittest

from test_boost_wav import LIBRARY, DemoCase, chunk, fmt_chunk, pcm, scaled


@unittest.skipUnless(LIBRARY, "TOVRIN_LIBRARY names no library")
class LargeFile(DemoCase):
    def test_true_2_gib_data_chunk(self):
        """A data chunk of 0x7FFFE000 bytes, a size that streaming writers
        also put where they cannot know it, followed by a LIST chunk: the
        file holds it all, so the sizes are true and the output is the input
        with its samples scaled. The file is sparse: 8 channels at 1 MHz in
        1 s buffers take the tool through it in about 130 buffers."""
        size = 0x7FFFE000
        fmt = fmt_chunk(8, 1000000)
        info = chunk(b"LIST", b"INFO" + chunk(b"ISFT", b"test\0\0"))
        head = b"RIFF" + struct.pack("<I", 4 + len(fmt) + 8 + size + len(info)) + b"WAVE" + fmt
        head += b"data" + struct.pack("<I", size)
        first, last = [1000, -2000, 30000, -5], [7, -32768, 16384, 1]
        with open(self.path("in.wav"), "wb") as f:
            f.write(head + pcm(first))
            f.seek(len(head) + size - 2 * len(last))
            f.write(pcm(last) + info)
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--gain", "2",
                               "--buffer-ms", "1000")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertNotIn("sizes not set", result.stdout)
        self.assertIn(f"saturated:   3 of {size // 2} samples", result.stdout)
        self.assertEqual(os.path.getsize(self.path("out.wav")), len(head) + size + len(info))
        zeros = bytes(1 << 24)
        with open(self.path("out.wav"), "rb") as f:
            self.assertEqual(f.read(len(head)), head)
            self.assertEqual(f.read(8), scaled(first, 2.0))
            left = size - 8 - 2 * len(last)
            while left:
                block = f.read(min(left, len(zeros)))
                self.assertTrue(block and block == zeros[:len(block)])
                left -= len(block)
            self.assertEqual(f.read(), scaled(last, 2.0) + info)
        os.remove(self.path("out.wav"))


if __name__ == "__main__":
    unittest.main()
