"""Fills the small connected regions (speckles, holes) of 8-bit grey images, in memory."""

from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

version: Tuple[int, int]

def remove_small_regions(
    array: npt.NDArray[np.uint8],
    size_limit: int,
    *,
    polarity: int = 1,
    eight_connected: bool = True,
    out: Optional[npt.NDArray[np.uint8]] = None,
) -> npt.NDArray[np.uint8]:
    """Fills every connected region of at most `size_limit` pixels of the H x W uint8 `array`
    (polarity 1: pixels >= 10 filled with 0; 0: pixels <= 10 filled with 255). Returns a new
    array, or `out` (`array` itself fills in place)."""
