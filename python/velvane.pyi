"""Camera colour calibration from a photographed ColorChecker chart, and conversion of camera
B, G, R to CIE L*a*b* (and to RGB output spaces), on numpy arrays."""

import os
from typing import Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

Image = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], npt.NDArray[np.float32]]
Order = Literal["bgr", "rgb"]

output_spaces: Tuple[str, ...]

class CalibrationError(RuntimeError):
    """No sound calibration results from the photograph (the library's message says why)."""

class Summary:
    """A colour difference over the 24 patches."""
    @property
    def mean(self) -> float: ...
    @property
    def median(self) -> float: ...
    @property
    def p90(self) -> float: ...
    @property
    def max(self) -> float: ...
    @property
    def worst_patch(self) -> int: ...

class Patch:
    """One chart patch: its measured camera colour, its reference and fitted L*a*b*."""
    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def bgr(self) -> Tuple[float, float, float]: ...
    @property
    def reference_lab(self) -> Tuple[float, float, float]: ...
    @property
    def fitted_lab(self) -> Tuple[float, float, float]: ...
    @property
    def delta_e76(self) -> float: ...
    @property
    def delta_e00(self) -> float: ...
    @property
    def delta_e00_leave_one_out(self) -> Optional[float]:
        """None when the fit on the other patches failed (leave_one_out_failure says why)."""
    @property
    def leave_one_out_failure(self) -> Optional[str]: ...
    @property
    def clipped(self) -> bool:
        """At the camera's highest level in a channel: out of the fit and the summaries."""
    @property
    def crushed(self) -> bool:
        """At the camera's lowest level in a channel: out of the fit and the summaries."""
    @property
    def occluded(self) -> bool:
        """Covered by something (its measuring window not uniform): out of the fit and the summaries."""

class Calibration:
    """A camera calibration; immutable, shareable between threads, pickles as its file's text."""
    @staticmethod
    def from_json(source: Union[str, bytes, os.PathLike]) -> "Calibration":
        ...
    def report(self, path: Union[str, os.PathLike], photo: Optional[Image] = None, order: Order = "bgr") -> None:
        """Writes the calibration report page (HTML) to `path`; `photo`: the calibration photograph, shown."""
        """The text of a calibration file (starting with '{') or its path. ValueError when it is not
        a complete, plausible calibration; OSError when the file cannot be opened."""
    def to_json(self) -> str:
        """The calibration file's text; from_json reads back the very same numbers."""
    @property
    def model(self) -> str: ...
    @property
    def model_detail(self) -> str: ...
    @property
    def fit(self) -> str: ...
    @property
    def calibration_photo(self) -> str: ...
    @property
    def chart(self) -> str: ...
    @property
    def validation(self) -> str: ...
    @property
    def white(self) -> Tuple[float, float, float]: ...
    @property
    def patches(self) -> list[Patch]: ...
    @property
    def summary(self) -> dict[str, Summary]:
        """Keys "delta_e00", "delta_e00_leave_one_out", "delta_e76"."""
    def convert(
        self,
        image: Image,
        *,
        out: Optional[np.ndarray] = None,
        space: Optional[Literal["srgb", "display-p3", "rec2020", "prophoto"]] = None,
        depth: Optional[Literal[8, 16]] = None,
        order: Order = "bgr",
    ) -> np.ndarray:
        """float32 H x W x 3 L*, a*, b* (no `space`), or the colour-corrected image in `space`
        (uint8 or uint16 by `depth`, 16 when not given; `depth` only with `space`), channels in `order`.
        Float32 images must be finite. GIL released, library threads."""
    def measure(
        self,
        image: Image,
        mask: Optional[Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]] = None,
        *,
        labels: bool = False,
        rois: Sequence[Tuple[int, int, int, int]] = (),
        min_pixels: int = 1,
        order: Order = "bgr",
    ) -> list[dict[str, Union[int, float]]]:
        """One dict per region with the columns of `velvane measure`'s CSV."""

def calibrate(
    image: Image,
    *,
    model: Literal["auto", "classic", "reflectance", "root-polynomial"] = "auto",
    reference: Optional[Union[str, os.PathLike]] = None,
    white: Optional[Union[str, Sequence[float]]] = None,
    order: Order = "bgr",
    name: str = "<array>",
    exhaustive_search: bool = False,
    refine: bool = True,
    preserve_white: bool = False,
    corners: Optional[Sequence[Sequence[float]]] = None,
    region: Optional[Sequence[int]] = None,
    chart: Optional[Union[str, os.PathLike]] = None,
    reference_white: Optional[Union[str, Sequence[float]]] = None,
) -> Calibration:
    """Calibrates from a photograph of the chart; reference data from the working directory.
    Raises CalibrationError with the library's message."""

def editions() -> list[str]:
    """The built-in editions of the chart's colours."""
