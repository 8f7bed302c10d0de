"""Internal-coordinate geometry with the engine's conventions: an atom is
placed by a bond to ref1, an angle at ref1 towards ref2 and a dihedral about
ref1-ref2 towards ref3; a dihedral of 0 puts the atom cis to ref3, and the
value lies in [0, 360) degrees."""

import math


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    return math.sqrt(dot(a, a))


def place(q1, q2, q3, r, alpha_deg, theta_deg):
    """Position at distance r from q1, angle alpha at q1 towards q2,
    dihedral theta about q1-q2 towards q3."""
    alpha = math.radians(alpha_deg)
    theta = math.radians(theta_deg)
    u = sub(q2, q1)
    n = cross(sub(q3, q1), u)
    m = cross(u, n)
    k = cross(m, n)
    p = sub(q1, scale(k, r * math.cos(alpha) / norm(k)))
    p = add(p, scale(m, r * math.sin(alpha) * math.cos(theta) / norm(m)))
    p = add(p, scale(n, r * math.sin(alpha) * math.sin(theta) / norm(n)))
    return p


def distance(a, b):
    return norm(sub(a, b))


def angle(a, b, c):
    """Angle a-b-c in degrees."""
    u, v = sub(a, b), sub(c, b)
    cs = dot(u, v) / (norm(u) * norm(v))
    return math.degrees(math.acos(max(-1.0, min(1.0, cs))))


def dihedral(p1, p2, p3, p4):
    """Dihedral p1-p2-p3-p4 in degrees in [0, 360), the value with which
    place(p2, p3, p4, ...) puts p1."""
    w = sub(p2, p3)
    nn = cross(sub(p1, p3), w)
    mm = cross(w, nn)
    q = sub(p4, p3)
    q = sub(q, scale(w, dot(q, w) / dot(w, w)))
    cs = dot(mm, q) / (norm(mm) * norm(q))
    t = math.acos(max(-1.0, min(1.0, cs)))
    if dot(nn, q) < 0:
        t = 2 * math.pi - t
    d = math.degrees(t)
    return 0.0 if d >= 360.0 else d


def chirality(center, a, b, c):
    """Sign of ((a - center) x (b - center)) . (c - center)."""
    return dot(cross(sub(a, center), sub(b, center)), sub(c, center))
