"""Type information for ploxen, the compiled module (PEP 561 stub-only package).

Arrays: any array-like that NumPy converts; the module copies it into a
column-major float64 ('d') or int32 ('i') array when it is not one already.
Returned arrays are NumPy arrays of those element types.

Errors: the routines' own checks raise the class named "ploxen.error", which
is not an attribute of the module and cannot be named here; catch it as
Exception (it derives from Exception directly), or keep the class of a caught
instance: ``type(exc)``.
"""
from typing import SupportsFloat, SupportsInt, Tuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str

def find_contact_atoms(
    cc1: ArrayLike,
    cc2: ArrayLike,
    rmin: SupportsFloat,
    rmax: SupportsFloat,
    ndim: SupportsInt = ...,
    natm1: SupportsInt = ...,
    natm2: SupportsInt = ...,
) -> Tuple[int, NDArray[np.int32]]:
    """natm,iatm = find_contact_atoms(cc1,cc2,rmin,rmax,[ndim,natm1,natm2])"""
    ...

def find_contact_atoms0(
    cc1: ArrayLike,
    cc2: ArrayLike,
    rmin: SupportsFloat,
    rmax: SupportsFloat,
    iopt: SupportsInt,
    ndim: SupportsInt = ...,
    natm1: SupportsInt = ...,
    natm2: SupportsInt = ...,
) -> Tuple[int, NDArray[np.int32], NDArray[np.int32], NDArray[np.float64]]:
    """npair,iatm,jatm,rij = find_contact_atoms0(cc1,cc2,rmin,rmax,iopt,[ndim,natm1,natm2])"""
    ...

def find_contact_atoms1(
    cc: ArrayLike,
    rad: ArrayLike,
    margin: SupportsFloat,
    ndim: SupportsInt = ...,
    natm: SupportsInt = ...,
) -> Tuple[int, NDArray[np.int32], NDArray[np.int32]]:
    """n,iatm,jatm = find_contact_atoms1(cc,rad,margin,[ndim,natm])"""
    ...

def find_contact_atoms2(
    cc: ArrayLike,
    rmin: SupportsFloat,
    rmax: SupportsFloat,
    iopt: SupportsInt,
    natm: SupportsInt = ...,
    ndim: SupportsInt = ...,
) -> Tuple[int, NDArray[np.int32], NDArray[np.int32], NDArray[np.float64]]:
    """npair,iatm,jatm,rij = find_contact_atoms2(cc,rmin,rmax,iopt,[natm,ndim])"""
    ...

def find_contact_atoms3(
    x: SupportsFloat,
    y: SupportsFloat,
    z: SupportsFloat,
    cc: ArrayLike,
    rmin: SupportsFloat,
    rmax: SupportsFloat,
    iopt: SupportsInt,
    natm: SupportsInt = ...,
    ndim: SupportsInt = ...,
) -> Tuple[int, NDArray[np.int32], NDArray[np.float64]]:
    """npnt,iatm,rij = find_contact_atoms3(x,y,z,cc,rmin,rmax,iopt,[natm,ndim])"""
    ...

def chisq_cc(
    cc0: ArrayLike,
    cc1: ArrayLike,
    natm: SupportsInt = ...,
) -> float:
    """chisq = chisq_cc(cc0,cc1,[natm])"""
    ...

def dist_cc(
    cc0: ArrayLike,
    cc1: ArrayLike,
    rmin: SupportsFloat,
    rmax: SupportsFloat,
    natm: SupportsInt = ...,
) -> Tuple[int, NDArray[np.int32], NDArray[np.float64]]:
    """na,iatm,r = dist_cc(cc0,cc1,rmin,rmax,[natm])"""
    ...

def get_atom_at_raspos(
    x: SupportsFloat,
    y: SupportsFloat,
    atmseq: ArrayLike,
    rasterx: ArrayLike,
    rastery: ArrayLike,
    nsiz: SupportsInt = ...,
) -> int:
    """iatm = get_atom_at_raspos(x,y,atmseq,rasterx,rastery,[nsiz])"""
    ...

def flatten_func(
    cc: ArrayLike,
    ibnd: ArrayLike,
    jbnd: ArrayLike,
    rbnd: ArrayLike,
    ifix: ArrayLike,
    ccfix: ArrayLike,
    fb: SupportsFloat,
    fnb1: SupportsFloat,
    fnb2: SupportsFloat,
    fz: SupportsFloat,
    fix: SupportsFloat,
    natm: SupportsInt = ...,
    ndim: SupportsInt = ...,
    nbnd: SupportsInt = ...,
    nfix: SupportsInt = ...,
) -> float:
    """e = flatten_func(cc,ibnd,jbnd,rbnd,ifix,ccfix,fb,fnb1,fnb2,fz,fix,[natm,ndim,nbnd,nfix])"""
    ...

def flatten_func_grad(
    cc: ArrayLike,
    ibnd: ArrayLike,
    jbnd: ArrayLike,
    rbnd: ArrayLike,
    ifix: ArrayLike,
    ccfix: ArrayLike,
    fb: SupportsFloat,
    fnb1: SupportsFloat,
    fnb2: SupportsFloat,
    fz: SupportsFloat,
    fix: SupportsFloat,
    natm: SupportsInt = ...,
    ndim: SupportsInt = ...,
    nbnd: SupportsInt = ...,
    nfix: SupportsInt = ...,
) -> Tuple[float, NDArray[np.float64]]:
    """e,de = flatten_func_grad(cc,ibnd,jbnd,rbnd,ifix,ccfix,fb,fnb1,fnb2,fz,fix,[natm,ndim,nbnd,nfix])"""
    ...

def hb_func(
    cc: ArrayLike,
    q: ArrayLike,
    ibnd: ArrayLike,
    jbnd: ArrayLike,
    rbnd: ArrayLike,
    ifix: ArrayLike,
    ccfix: ArrayLike,
    fb: SupportsFloat,
    fx: SupportsFloat,
    natm: SupportsInt = ...,
    ndim: SupportsInt = ...,
    nfix: SupportsInt = ...,
    nbnd: SupportsInt = ...,
) -> float:
    """e = hb_func(cc,q,ibnd,jbnd,rbnd,ifix,ccfix,fb,fx,[natm,ndim,nfix,nbnd])"""
    ...

def hb_func_grad(
    cc: ArrayLike,
    q: ArrayLike,
    ibnd: ArrayLike,
    jbnd: ArrayLike,
    rbnd: ArrayLike,
    ifix: ArrayLike,
    ccfix: ArrayLike,
    fb: SupportsFloat,
    fx: SupportsFloat,
    natm: SupportsInt = ...,
    ndim: SupportsInt = ...,
    nfix: SupportsInt = ...,
    nbnd: SupportsInt = ...,
) -> Tuple[float, NDArray[np.float64]]:
    """e,de = hb_func_grad(cc,q,ibnd,jbnd,rbnd,ifix,ccfix,fb,fx,[natm,ndim,nfix,nbnd])"""
    ...
