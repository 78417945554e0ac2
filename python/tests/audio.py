"""Test music made on the spot: drum patterns with sections, written as WAV files."""
from __future__ import annotations

import wave
from pathlib import Path

import numpy as np


def drums(tempo: float = 120.0, seconds: float = 12.0, rate: int = 44100, channels: int = 2,
          seed: int = 0) -> np.ndarray:
    """int16 samples, frames x channels (1-D for mono): kick, snare and hi-hat at tempo, with
    louder and busier passages every eight bars so that bars and sections differ."""
    rng = np.random.default_rng(seed)
    frames = int(seconds * rate)
    out = np.zeros(frames, dtype=np.float64)
    beat = 60.0 / tempo

    def hit(at: float, sound: np.ndarray, gain: float) -> None:
        start = int(at * rate)
        if start >= frames:
            return
        end = min(frames, start + len(sound))
        out[start:end] += gain * sound[:end - start]

    t = np.arange(int(0.25 * rate)) / rate
    kick = np.sin(2 * np.pi * (50 + 80 * np.exp(-t * 30)) * t) * np.exp(-t * 12)
    snare = rng.standard_normal(len(t)) * np.exp(-t * 25)
    hat = rng.standard_normal(int(0.04 * rate)) * np.exp(-np.arange(int(0.04 * rate)) / rate * 120)

    offset = 0.3 + 0.1 * rng.random()
    count = int((seconds - offset) / beat)
    for i in range(count):
        at = offset + i * beat
        passage = (i // 32) % 2  # eight bars of four beats
        loud = 0.9 if passage else 0.5
        if i % 4 in (0, 2):
            hit(at, kick, loud)
        else:
            hit(at, snare, 0.6 * loud)
        hit(at, hat, 0.2)
        if passage:
            hit(at + beat / 2, hat, 0.25)
    out += 0.003 * rng.standard_normal(frames)
    out = np.clip(out / max(1.0, np.abs(out).max()) * 0.8, -1.0, 1.0)
    mono = np.round(out * 32767).astype(np.int16)
    if channels == 1:
        return mono
    return np.repeat(mono[:, None], channels, axis=1)


def write_wav(path: Path, samples: np.ndarray, rate: int) -> Path:
    """Writes int16 samples (1-D mono, or frames x channels) as a PCM WAV file."""
    samples = np.asarray(samples, dtype=np.int16)
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(samples).tobytes())
    return path


def read_wav(path: Path) -> tuple[np.ndarray, int]:
    """int16 samples (1-D for mono, else frames x channels) and the rate of a PCM WAV file."""
    with wave.open(str(path), "rb") as w:
        channels, rate = w.getnchannels(), w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return (data if channels == 1 else data.reshape(-1, channels)), rate
