"""Type stubs of pulsor._native, the compiled engine binding (use the pulsor package)."""
from typing import Any, Callable, Dict, Optional

import numpy as np

engine_version: str

def printable_name(name: bytes) -> str: ...
def status_name(status: int) -> str: ...

class Engine:
    def __init__(self, method: int, fold: bool, range_start: float, range_end: float,
                 throttle: bool, cache_folder: bytes) -> None: ...
    def analyze_file(self, path: bytes,
                     progress: Optional[Callable[[float], Any]],
                     watch_signals: bool) -> Dict[str, Any]: ...
    def analyze_samples(self, samples: np.ndarray, rate: int, channels: int, format: int,
                        progress: Optional[Callable[[float], Any]],
                        watch_signals: bool) -> Dict[str, Any]: ...
    def cancel(self) -> None: ...
