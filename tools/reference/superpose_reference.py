#!/usr/bin/python3
"""Reference superpositions and eigen-decompositions for tests/control/test_superpose.cpp.

Regenerate with (Debian's python3-numpy):
    /usr/bin/python3 tools/reference/superpose_reference.py > tests/control/data/superpose_reference.txt

Independent of the C++ code: the RMSD and fitted positions come from the SVD (Kabsch) solution
of the least-squares rotation, with the determinant correction that excludes reflections; the
eigenvalues and eigenvectors from numpy.linalg.eigh.

Output, whitespace-separated, floating values written with repr() (exact through strtod):
    rmsd NAME N
      N lines: x y z x0 y0 z0 selected      positions to fit, references, selection flag
      expect RMSD
      fitted N lines "x y z" or "fitted none" when the fit of unselected atoms is not
      determined (collinear selections leave the spin about the line free)
    eig NAME N
      matrix N*N values (row-major, symmetric)
      values N values: ascending for N = 4, descending for N = 3
      vectors N*N row-major (eigenvector j in column j, sign free) or "vectors none" when
      eigenvalues repeat and the eigenvectors are not unique
"""

import numpy as np

rng = np.random.RandomState(20081208)
out = []


def emit(*fields):
    out.append(" ".join(repr(float(f)) if isinstance(f, (float, np.floating)) else str(f)
                        for f in fields))


def random_rotation():
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    a, b, c, d = q
    return np.array([
        [a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
        [2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)],
        [2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d],
    ])


def kabsch(x, x0, sel):
    """Optimal proper rotation of x[sel] onto x0[sel]; returns rmsd and all fitted x."""
    p, r = x[sel], x0[sel]
    cm, cr = p.mean(axis=0), r.mean(axis=0)
    H = (p - cm).T @ (r - cr)
    U, S, Vt = np.linalg.svd(H)
    dsign = np.sign(np.linalg.det(Vt.T @ U.T))
    D = np.diag([1.0, 1.0, dsign if dsign != 0 else 1.0])
    R = Vt.T @ D @ U.T
    fitted = (R @ (x - cm).T).T + cr
    rmsd = np.sqrt(np.mean(np.sum((fitted[sel] - r) ** 2, axis=1)))
    return rmsd, fitted


def rmsd_case(name, x, x0, flags, fitted_known=True):
    flags = np.asarray(flags, dtype=int)
    sel = flags == 1
    rmsd, fitted = kabsch(x, x0, sel)
    emit("rmsd", name, len(x))
    for i in range(len(x)):
        emit(*x[i], *x0[i], int(flags[i]))
    emit("expect", rmsd)
    if fitted_known:
        emit("fitted")
        for f in fitted:
            emit(*f)
    else:
        emit("fitted", "none")


def moved(ref, noise=0.0):
    """ref turned by a random rotation about a random point, moved, optionally perturbed."""
    R = random_rotation()
    x = (R @ (ref - ref.mean(axis=0)).T).T + rng.uniform(-20, 20, size=3)
    return x + noise * rng.normal(size=ref.shape)


n = 10
ref = rng.uniform(-5, 5, size=(n, 3))
rmsd_case("exact_copy", moved(ref), ref, [1] * n)

ref = rng.uniform(-5, 5, size=(12, 3))
rmsd_case("noisy_copy", moved(ref, 0.4), ref, [1] * 12)

# Unselected atoms (flags 0 and 2) carry large errors: they must not influence the fit.
ref = rng.uniform(-5, 5, size=(9, 3))
x = moved(ref, 0.2)
x[[1, 4, 7]] += rng.uniform(-8, 8, size=(3, 3))
rmsd_case("partial_selection", x, ref, [1, 0, 1, 1, 2, 1, 1, -1, 1])

# Collinear points: the spin about the line is free; fitted selected atoms are still unique
# but only when every atom is selected is the whole fit checkable.
t = np.array([-3.0, -1.0, 0.5, 2.0, 4.5])
line = np.outer(t, [0.3, -0.5, 0.8]) + np.array([1.0, 2.0, 3.0])
rmsd_case("collinear_exact", moved(line), line, [1] * 5)
stretched = np.outer(t * np.array([1.0, 1.1, 0.9, 1.05, 1.0]), [0.3, -0.5, 0.8])
rmsd_case("collinear_stretched", moved(stretched), line, [1] * 5)
rmsd_case("two_atoms", moved(line[:2] * 1.3), line[:2], [1, 1])

# Planar points.
plane = np.column_stack([rng.uniform(-4, 4, 8), rng.uniform(-4, 4, 8), np.zeros(8)])
rmsd_case("planar_exact", moved(plane), plane, [1] * 8)
noisy_plane = plane + np.column_stack([0.3 * rng.normal(size=(8, 2)), np.zeros(8)])
rmsd_case("planar_noisy", moved(noisy_plane), plane, [1] * 8)

# A mirror image cannot be reached by a rotation.
chiral = np.array([[0, 0, 0], [1.5, 0, 0], [0, 1.2, 0], [0, 0, 1.8], [0.7, 0.4, -0.9]])
mirror = chiral * np.array([1.0, 1.0, -1.0])
rmsd_case("mirror_image", moved(mirror), chiral, [1] * 5)

# One selected atom: a pure translation of everything.
ref = rng.uniform(-5, 5, size=(4, 3))
x = ref + rng.uniform(-3, 3, size=(4, 3))
rmsd_case("one_selected", x, ref, [0, 0, 1, 0])


def eig_case(name, M, unique_vectors=True):
    N = M.shape[0]
    w, v = np.linalg.eigh(M)  # ascending
    if N == 3:
        w, v = w[::-1], v[:, ::-1]
    emit("eig", name, N)
    emit("matrix", *M.ravel())
    emit("values", *w)
    if unique_vectors:
        emit("vectors", *v.ravel())
    else:
        emit("vectors", "none")


def sym(N, scale=1.0):
    B = rng.normal(size=(N, N)) * scale
    return (B + B.T) / 2


def with_spectrum(values):
    N = len(values)
    Q, _ = np.linalg.qr(rng.normal(size=(N, N)))
    return Q @ np.diag(values) @ Q.T


for i in range(4):
    eig_case("random4_%d" % i, sym(4, 3.0))
    eig_case("random3_%d" % i, sym(3, 3.0))
eig_case("repeated4", with_spectrum([2.0, 2.0, -1.0, 5.0]), False)
eig_case("repeated3", with_spectrum([2.0, 7.0, 2.0]), False)
eig_case("triple4", with_spectrum([-3.0, 4.0, 4.0, 4.0]), False)
eig_case("scalar3", 2.5 * np.eye(3), False)
eig_case("zero4", np.zeros((4, 4)), False)
eig_case("zero3", np.zeros((3, 3)), False)
eig_case("diag3", np.diag([1.0, 3.0, 2.0]))
eig_case("diag4", np.diag([4.0, -1.0, 3.0, 0.5]))
eig_case("negative_definite3", -with_spectrum([1.0, 2.0, 3.0]))
# Tiny couplings against a wide diagonal.
M = np.diag([1e8, -2e7, 3.0, 1e-3])
M[0, 3] = M[3, 0] = 1e-7
M[1, 2] = M[2, 1] = 2e-6
M[0, 1] = M[1, 0] = 5.0
eig_case("wide_range4", M)
# Rank one (a quaternion-like outer product).
u = rng.normal(size=4)
eig_case("rank_one4", np.outer(u, u), False)

print("\n".join(out))
