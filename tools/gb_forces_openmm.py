#!/usr/bin/python3
"""Generalized Born and surface energies and forces of a system, evaluated by OpenMM.

Reads the dump that tests/forces/test_gb_openmm.cpp writes (positions, stored charges, Still
radii, descreening volumes and constant inverse Born radii per atom; the atom pairs whose
descreening the constant part already holds), builds Still's model with OpenMM's CustomGBForce
on the Reference platform (double precision) and writes the energies and every atom's force.

The model, with all lengths in A and energies in kcal/mol (OpenMM's own units are not used: no
built-in constant enters the expressions, so the numbers pass through unchanged):

  * inverse Born radius  I_i = c_i + sum_j -(P4/166) V_j C_ij / r^4 over every other atom j
    except the listed pairs, C_ij = 1 when r^2 > (rho_i + rho_j)^2 / P5, else
    (1/2 (1 - cos(pi P5 r^2 / (rho_i + rho_j)^2)))^2;
  * polarisation  sum_i 1/2 c_gb q_i^2 I_i  +  sum_{i<j} c_gb q_i q_j / f_ij over all pairs,
    f_ij = sqrt(r^2 + exp(-r^2 I_i I_j / 4) / (I_i I_j)), c_gb = -(1/eps_in - 1/80);
  * surface  sum_i sigma 4 pi (rho_i + r_probe)^2 (rho_i I_i)^6.

Usage: gb_forces_openmm.py DUMP OUTFILE
"""
import sys

import openmm as mm
from openmm import unit

P4, P5 = 15.236, 1.254


def read_dump(path):
    atoms, excl, settings = [], [], None
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "settings":
                settings = [float(x) for x in w[1:4]]
            elif w[0] == "atom":
                atoms.append([float(x) for x in w[2:9]])
            elif w[0] == "excl":
                excl.append((int(w[1]), int(w[2])))
    return settings, atoms, excl


def gb_force(atoms, excl, energy_terms, group):
    f = mm.CustomGBForce()
    for name in ("q", "rho", "vol", "c"):
        f.addPerParticleParameter(name)
    for a in atoms:
        f.addParticle([a[3], a[4], a[5], a[6]])
    f.addComputedValue(
        "I", "-(%.17g/166)*vol2*ccf/r^4;"
        "ccf=select(step(r^2-s2/%.17g), 1, (0.5*(1-cos(%.17g*%.17g*r^2/s2)))^2);"
        "s2=(rho1+rho2)^2" % (P4, P5, 3.141592653589793, P5), mm.CustomGBForce.ParticlePair)
    f.addComputedValue("B", "c+I", mm.CustomGBForce.SingleParticle)
    for expr, kind in energy_terms:
        f.addEnergyTerm(expr, kind)
    for i, j in excl:
        f.addExclusion(i, j)
    f.setNonbondedMethod(mm.CustomGBForce.NoCutoff)
    f.setForceGroup(group)
    return f


def main():
    settings, atoms, excl = read_dump(sys.argv[1])
    eps_in, sigma, r_probe = settings
    cgb = -(1.0 / eps_in - 0.0125)
    system = mm.System()
    for _ in atoms:
        system.addParticle(1.0)
    system.addForce(gb_force(atoms, excl, [
        ("0.5*%.17g*q^2*B" % cgb, mm.CustomGBForce.SingleParticle),
        ("%.17g*q1*q2/sqrt(r^2+exp(-r^2*B1*B2/4)/(B1*B2))" % cgb,
         mm.CustomGBForce.ParticlePairNoExclusions),
    ], 1))
    system.addForce(gb_force(atoms, excl, [
        ("%.17g*12.566370614359172*(rho+%.17g)^2*(rho*B)^6" % (sigma, r_probe),
         mm.CustomGBForce.SingleParticle),
    ], 2))
    integrator = mm.VerletIntegrator(0.001)
    platform = mm.Platform.getPlatformByName("Reference")
    context = mm.Context(system, integrator, platform)
    context.setPositions([mm.Vec3(a[0], a[1], a[2]) for a in atoms])
    kj, nm = unit.kilojoule_per_mole, unit.nanometer
    egb = context.getState(getEnergy=True, groups={1}).getPotentialEnergy().value_in_unit(kj)
    esasa = context.getState(getEnergy=True, groups={2}).getPotentialEnergy().value_in_unit(kj)
    forces = context.getState(getForces=True, groups={1, 2}).getForces().value_in_unit(kj / nm)
    with open(sys.argv[2], "w") as out:
        out.write("# OpenMM %s CustomGBForce, Reference platform; tools/gb_forces_openmm.py\n"
                  % mm.__version__)
        for i, a in enumerate(atoms):
            out.write("atom %d %s\n" % (i, " ".join("%.17g" % x for x in a)))
        out.write("energy %.17g %.17g\n" % (egb, esasa))
        for i, f in enumerate(forces):
            out.write("force %d %.17g %.17g %.17g\n" % (i, f[0], f[1], f[2]))

if __name__ == "__main__":
    main()
