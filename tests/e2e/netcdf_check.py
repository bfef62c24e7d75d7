"""Opens VESK recordings as an analyst's netCDF tools do and checks what they show.

    netcdf_check.py runs FILE:GROUP...   each run with xarray's netcdf4 and h5netcdf engines
    netcdf_check.py split FILE...        the files of a split run as one, with open_mfdataset
    netcdf_check.py live FILE            a run while it is written, as a SWMR reader
    netcdf_check.py calculated FILE      run_0001's calculated channels, the first the product
                                         of V0 and V1 in volts, the second never finite
    netcdf_check.py reference FILE       run_0001's calculated channels as the program wrote
                                         them with NetCdfTest's expressions, against numpy's
    netcdf_check.py alter FILE SCAN COL  adds 1e-9 to the stored value of one calculated channel

Exit code 0 when everything holds, 1 with the faults on standard error, 77 when a module is
missing.
"""
import sys
import time

try:
    import h5py
    import numpy as np
    import pandas as pd
    import xarray as xr
    import netCDF4  # noqa: F401  the two engines xarray is asked for
    import h5netcdf
    import dask  # noqa: F401  which open_mfdataset needs
except ImportError as missing:
    print(f"missing Python module: {missing.name}", file=sys.stderr)
    sys.exit(77)

faults = []


def expect(condition, what):
    if not condition:
        faults.append(what)


def text(value):
    """h5py gives texts of fixed length as bytes, those of variable length as str."""
    return value.decode() if isinstance(value, bytes) else str(value)


def aux_of(group, version):
    """Where a run keeps its clock, events and summaries: its aux group from version 4 on."""
    return f"{group}/aux" if version >= 4 else group


def truth(path, group):
    """What h5py reads from the layout VESK's own reader uses."""
    with h5py.File(path, "r", locking=False) as f:
        version = int(f.attrs["format_version"])
        run = f[group]
        codes = run["codes"]
        scaled = "channel_conversion" in codes.attrs
        return {
            "version": version,
            "quantities": codes[:] * codes.attrs["channel_conversion"] +
            codes.attrs["channel_offset"] if scaled else None,
            "volts": codes[:] * codes.attrs["conversion"] + codes.attrs["offset"],
            "names": [text(n) for n in codes.attrs["channel_names"]],
            "start": pd.Timestamp(text(run.attrs["start_time"])).tz_convert(None),
            "rate": float(run.attrs["scan_rate_hz"]),
            "texts": [t.split(b"\0")[0].decode()
                      for t in f[aux_of(group, version)]["events"]["text"]],
        }


def check_run(path, group):
    known = truth(path, group)
    scans = len(known["volts"])
    seconds = np.arange(scans) / known["rate"]
    times = known["start"] + pd.to_timedelta(seconds, unit="s")
    for engine in ("netcdf4", "h5netcdf"):
        where = f"{path}:{group} ({engine})"
        with xr.open_dataset(path, group=group, engine=engine) as ds:
            expect(ds["codes"].dims == ("time", "channel"), f"{where}: codes {ds['codes'].dims}")
            expect(list(ds["channel"].values) == known["names"], f"{where}: channel names")
            shown = pd.DatetimeIndex(ds["time"].values)
            expect(len(shown) == scans, f"{where}: {len(shown)} times for {scans} scans")
            if len(shown) == scans and scans > 0:
                off = np.abs((shown - times) / pd.Timedelta(1, "us")).max()
                expect(off <= 1, f"{where}: times off start + k/rate by {off} us")
            expect(np.array_equal(ds["codes"].values, known["volts"]), f"{where}: volts")
            if known["version"] >= 4:
                # Nothing but the scans lies along time, so that split files join along it.
                along = [n for n, v in ds.data_vars.items() if "time" not in v.dims]
                expect(not along, f"{where}: {along} do not lie along time")
        with xr.open_dataset(path, group=aux_of(group, known["version"]), engine=engine) as ds:
            expect(list(ds["event_text"].values) == known["texts"], f"{where}: event texts")
            expect(ds["event_time"].dtype.kind == "M", f"{where}: event times not decoded")
            expect(ds["summary_256"].dims == ("block_256", "extreme", "channel"),
                   f"{where}: summary_256 {ds['summary_256'].dims}")
            expect(list(ds["extreme"].values) == ["min", "max"], f"{where}: extremes")
    if known["quantities"] is not None:
        # A setup's scaling is one broadcast along channel over the volts xarray shows.
        with xr.open_dataset(path, group=group) as ds:
            quantities = ds["codes"] * ds["quantity_gain"] + ds["quantity_offset"]
            expect(np.allclose(quantities.values, known["quantities"], rtol=0, atol=1e-9),
                   f"{path}:{group}: quantities along channel")
    # The analyst's whole loader.
    frame = xr.open_dataset(path, group=group)["codes"].to_pandas()
    expect(list(frame.columns) == known["names"], f"{path}:{group}: DataFrame columns")
    expect(isinstance(frame.index, pd.DatetimeIndex) and frame.index.equals(
        pd.DatetimeIndex(xr.open_dataset(path, group=group)["time"].values)),
        f"{path}:{group}: DataFrame not indexed by time")


def check_split(paths):
    """A day of SPLIT files opens as one run with open_mfdataset and its defaults; the events
    of every file are gathered along event, as the README shows."""
    known = [truth(path, "run_0001") for path in paths]
    volts = np.concatenate([k["volts"] for k in known])
    texts = sum((k["texts"] for k in known), [])
    for engine in ("netcdf4", "h5netcdf"):
        where = f"{paths[0]}... ({engine})"
        with xr.open_mfdataset(paths, group="run_0001", engine=engine) as ds:
            expect(ds["codes"].dims == ("time", "channel"), f"{where}: codes {ds['codes'].dims}")
            expect(np.array_equal(ds["codes"].values, volts), f"{where}: volts of every file")
            expect(list(ds["channel"].values) == known[0]["names"], f"{where}: channel names")
            shown = pd.DatetimeIndex(ds["time"].values)
            expect(shown.is_monotonic_increasing and len(shown) == len(volts),
                   f"{where}: {len(shown)} times for {len(volts)} scans")
        events = xr.concat([xr.open_dataset(path, group="run_0001/aux", engine=engine)[
            ["event_time", "event_text"]] for path in paths], dim="event")
        expect(list(events["event_text"].values) == texts, f"{where}: gathered events")


def check_calculated(path):
    """The calculated channels as a variable of the run along time, named by a coordinate, with
    the values the codes give."""
    with h5py.File(path, "r", locking=False) as f:
        stored = f["run_0001/calculated"]
        names = [text(n) for n in stored.attrs["calculated_names"]]
        codes = f["run_0001/codes"]
        volts = codes[:] * codes.attrs["conversion"] + codes.attrs["offset"]
    for engine in ("netcdf4", "h5netcdf"):
        where = f"{path} ({engine})"
        with xr.open_dataset(path, group="run_0001", engine=engine) as ds:
            calc = ds["calculated"]
            expect(calc.dims == ("time", "calculated_channel"), f"{where}: calculated {calc.dims}")
            expect(list(ds["calculated_channel"].values) == names, f"{where}: calculated names")
            expect(calc.dtype == np.float64, f"{where}: calculated {calc.dtype}")
            expect(calc.sizes["time"] == ds.sizes["time"] == len(volts),
                   f"{where}: {calc.sizes['time']} rows for {len(volts)} scans")
            power = calc.sel(calculated_channel=names[0]).values
            expect(np.array_equal(power, volts[:, 0] * volts[:, 1]), f"{where}: V0 * V1")
            expect(np.isnan(calc.values[:, 1]).all(), f"{where}: NaN where never finite")
            expect(calc.to_pandas().index.equals(pd.DatetimeIndex(ds["time"].values)),
                   f"{where}: calculated not indexed by time")


def windowed(values, scans, of):
    """of(window) at each scan over the last `scans` values, fewer at the start; and the mean
    magnitude of each window, which a window's rounding is relative to."""
    out = np.empty(len(values))
    size = np.empty(len(values))
    for k in range(len(values)):
        window = values[max(0, k - scans + 1):k + 1]
        out[k] = of(window)
        size[k] = np.mean(np.abs(window))
    return out, size


def check_reference(path):
    """Each stored value against the same formula worked out here from the stored codes and
    their scaling: arithmetic exactly, the windows within 1e-12 of the window's magnitude, and
    NaN exactly where the value is not finite."""
    with h5py.File(path, "r", locking=False) as f:
        run = f["run_0001"]
        codes = run["codes"]
        q = codes[:] * codes.attrs["channel_conversion"] + codes.attrs["channel_offset"]
        rate = float(run.attrs["scan_rate_hz"])
        stored = run["calculated"][:]
        names = [text(n) for n in run["calculated"].attrs["calculated_names"]]
    expect(names == ["power", "ratio", "vrms", "imean", "lg"], f"{path}: names {names}")
    with np.errstate(divide="ignore", invalid="ignore"):
        exact = {"power": q[:, 0] * q[:, 1], "ratio": (q[:, 2] - q[:, 3]) / q[:, 4]}
        lg = np.log(q[:, 0] + 5)
    for name, wanted in exact.items():
        got = stored[:, names.index(name)]
        wanted = np.where(np.isfinite(wanted), wanted, np.nan)
        expect(np.array_equal(got, wanted, equal_nan=True), f"{path}: {name} not exact")
    got = stored[:, names.index("lg")]
    expect(np.array_equal(np.isnan(got), ~np.isfinite(lg)) and np.isnan(got).any(),
           f"{path}: lg's NaN not where log(0) is")
    finite = np.isfinite(lg)
    expect(np.allclose(got[finite], lg[finite], rtol=1e-15, atol=0), f"{path}: lg")
    for name, scans, of in (("vrms", round(0.1 * rate), lambda w: np.sqrt(np.mean(w * w))),
                            ("imean", round(1.0 * rate), np.mean)):
        column = q[:, 0] if name == "vrms" else q[:, 1]
        wanted, size = windowed(column, scans, of)
        got = stored[:, names.index(name)]
        worst = np.max(np.abs(got - wanted) / size)
        expect(worst <= 1e-12, f"{path}: {name} off by {worst} of its window")


def alter(path, scan, column):
    with h5py.File(path, "r+", locking=False) as f:
        stored = f["run_0001/calculated"]
        stored[scan, column] = stored[scan, column] + 1e-9


def check_live(path):
    """Opens the file again and again while it grows; time and codes agree at every look."""
    lengths = set()
    deadline = time.monotonic() + 20
    while len(lengths) < 3 and time.monotonic() < deadline:
        time.sleep(0.1)
        try:
            f = h5py.File(path, "r", swmr=True, locking=False)
        except OSError:
            continue
        with f:
            if "run_0001" not in f:
                continue
            run = f["run_0001"]
            scans, named = run["codes"].shape[0], run["time"].shape[0]
            expect(scans == named, f"{path}: {named} times for {scans} scans")
        if scans > 0:
            lengths.add(scans)
        # xarray as the README shows it for a file being written.
        with h5netcdf.File(path, "r", swmr=True, locking=False) as nc:
            store = xr.backends.H5NetCDFStore(nc, group="run_0001")
            with xr.open_dataset(store) as ds:
                shown = ds.sizes["time"], ds["time"].shape[0], ds["codes"].shape[0]
                expect(shown[1:] == (shown[0], shown[0]), f"{path}: xarray shows {shown}")
    expect(len(lengths) >= 3, f"{path}: saw lengths {sorted(lengths)} while it was written")


if sys.argv[1] == "runs":
    for item in sys.argv[2:]:
        file, group = item.rsplit(":", 1)
        check_run(file, group)
elif sys.argv[1] == "calculated":
    check_calculated(sys.argv[2])
elif sys.argv[1] == "reference":
    check_reference(sys.argv[2])
elif sys.argv[1] == "alter":
    alter(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
elif sys.argv[1] == "split":
    check_split(sys.argv[2:])
else:
    check_live(sys.argv[2])
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
