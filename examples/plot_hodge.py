"""
Hodge decomposition of the phase flow on a small complex
========================================================

*Which part of the flow between oscillators comes from a potential, which
circulates around triangles, and which circulates around holes?*

The coupling network of six oscillators forms a small simplicial complex:
eight oriented edges, two of its triangles filled, and one square ring that
no triangle fills (a hole). The instantaneous flow along an edge (u, v) is
the symmetric coupling times sin(theta_v - theta_u). ``hodge_decomposition_fast``
splits it into a gradient part (differences of a node potential), a curl
part (circulation around the filled triangles) and a harmonic part
(circulation around the hole). The three parts are orthogonal and add up to
the flow.

Run it with ``python examples/plot_hodge.py`` (``--quick`` is accepted for
uniformity; the complex is small either way); with matplotlib the figure is
saved as ``hodge.png`` in the current directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

import qor_kernel as qk

# Nodes 0-1-2 and 1-2-3 form two filled triangles; the ring 2-4-5-3 is a
# square with no triangle in it, which makes one hole.
POSITIONS = np.array([[0.0, 0.0], [1.0, 1.0], [1.0, -1.0], [2.0, 0.0], [2.5, -1.6], [3.5, -0.6]])
EDGES = [(0, 1), (1, 2), (0, 2), (1, 3), (2, 3), (2, 4), (4, 5), (3, 5)]
TRIANGLES = [(0, 1, 2), (1, 2, 3)]  # sides (a, b), (b, c), (a, c) are all edges above


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Hodge decomposition of the phase flow on a small complex")
    parser.add_argument("--quick", action="store_true", help="accepted for uniformity with the other examples")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    if not hasattr(qk, "hodge_decomposition_fast"):
        print(f"this example needs hodge_decomposition_fast, which qor_kernel {qk.__version__} "
              "does not have yet: skipped")
        return

    n = len(POSITIONS)
    rng = np.random.default_rng(4)
    k = np.zeros((n, n))
    for u, v in EDGES:
        k[u, v] = k[v, u] = rng.uniform(0.5, 1.5)
    phases = rng.uniform(0.0, 2.0 * np.pi, n)
    edges = np.array(EDGES, dtype=np.int64).ravel()
    tris = np.array(TRIANGLES, dtype=np.int64).ravel()
    parts = qk.hodge_decomposition_fast(k.ravel(), phases, n, edges, len(EDGES), tris, len(TRIANGLES))
    gradient, curl, harmonic = (p.reshape(n, n) for p in parts)

    flow = np.array([k[u, v] * np.sin(phases[v] - phases[u]) for u, v in EDGES])
    on_edges = {name: np.array([m[u, v] for u, v in EDGES])
                for name, m in (("gradient", gradient), ("curl", curl), ("harmonic", harmonic))}
    print(f"{n} nodes, {len(EDGES)} edges, {len(TRIANGLES)} filled triangles, one hole")
    print(" edge      flow   gradient      curl   harmonic")
    for e, (u, v) in enumerate(EDGES):
        print(f"({u},{v})  {flow[e]:8.4f}  " + "  ".join(f"{on_edges[p][e]:9.4f}" for p in on_edges))
    total = sum(on_edges.values())
    print(f"largest |gradient + curl + harmonic - flow| = {np.max(np.abs(total - flow)):.1e}")
    for name, part in on_edges.items():
        print(f"share of the flow's energy in the {name} part: {np.dot(part, part) / np.dot(flow, flow):.3f}")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    fig, axes = plt.subplots(1, 4, figsize=(13, 3.4))
    panels = {"flow": flow, **on_edges}
    vmax = float(np.max(np.abs(flow)))
    for ax, (name, values) in zip(axes, panels.items()):
        for a, b, c in TRIANGLES:
            ax.fill(*POSITIONS[[a, b, c]].T, color="0.9")
        for (u, v), value in zip(EDGES, values):
            start, end = POSITIONS[u], POSITIONS[v]
            if value < 0:  # draw the arrow in the direction the flow goes
                start, end = end, start
            ax.annotate("", xy=end, xytext=start,
                        arrowprops=dict(arrowstyle="-|>", lw=0.5 + 4 * abs(value) / vmax, color="C3"))
        ax.plot(*POSITIONS.T, "o", color="C0")
        ax.set(title=name, aspect="equal", xticks=[], yticks=[])
        ax.set_xlim(-0.4, 3.9)
        ax.set_ylim(-2.0, 1.4)
    fig.tight_layout()
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "hodge.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
