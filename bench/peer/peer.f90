! Plain loops of four ploxen routines, written from their definitions, for a
! per-call baseline: NumPy's f2py wraps them as a user would, so the benchmark
! compares ploxen's binding with f2py's on the same arguments.  f2py derives
! the dimension arguments' defaults and checks from the array declarations.

subroutine chisq_cc(cc0, cc1, chisq, natm)
  implicit none
  integer, intent(in) :: natm
  double precision, intent(in) :: cc0(natm, 3), cc1(natm, 3)
  double precision, intent(out) :: chisq
  integer :: i, k
  double precision :: d
  chisq = 0d0
  do k = 1, 3
    do i = 1, natm
      d = cc0(i, k) - cc1(i, k)
      chisq = chisq + d*d
    end do
  end do
end subroutine chisq_cc

subroutine find_contact_atoms3(x, y, z, cc, rmin, rmax, iopt, npnt, iatm, rij, natm, ndim)
  implicit none
  integer, intent(in) :: natm, ndim, iopt
  double precision, intent(in) :: x, y, z, rmin, rmax
  double precision, intent(in) :: cc(natm, ndim)
  integer, intent(out) :: npnt
  integer, intent(out) :: iatm(natm)
  double precision, intent(out) :: rij(natm)
  integer :: i
  double precision :: a, b, d2
  a = rmin*rmin
  b = rmax*rmax
  npnt = 0
  do i = 1, natm
    d2 = ((x - cc(i, 1))**2 + (y - cc(i, 2))**2) + (z - cc(i, 3))**2
    if (d2 < b .and. d2 >= a) then
      npnt = npnt + 1
      iatm(npnt) = i - 1
      rij(npnt) = d2
    end if
  end do
  if (iopt == 0) then
    do i = 1, npnt
      rij(i) = sqrt(rij(i))
    end do
  end if
end subroutine find_contact_atoms3

subroutine get_atom_at_raspos(x, y, atmseq, rasterx, rastery, iatm, nsiz)
  implicit none
  integer, intent(in) :: nsiz
  double precision, intent(in) :: x, y
  integer, intent(in) :: atmseq(nsiz)
  double precision, intent(in) :: rasterx(nsiz), rastery(nsiz)
  integer, intent(out) :: iatm
  integer :: i
  iatm = -1
  do i = 1, nsiz
    if (abs(x - rasterx(i)) < 5.0 .and. abs(y - rastery(i)) < 5.0) then
      iatm = atmseq(i)
      return
    end if
  end do
end subroutine get_atom_at_raspos

subroutine flatten_func_grad(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e, de, &
                             natm, ndim, nbnd, nfix)
  implicit none
  integer, intent(in) :: natm, ndim, nbnd, nfix
  double precision, intent(in) :: cc(natm, ndim)
  integer, intent(in) :: ibnd(nbnd), jbnd(nbnd)
  double precision, intent(in) :: rbnd(nbnd)
  integer, intent(in) :: ifix(nfix)
  double precision, intent(in) :: ccfix(nfix, ndim)
  double precision, intent(in) :: fb, fnb1, fnb2, fz, fix
  double precision, intent(out) :: e
  double precision, intent(out) :: de(natm, ndim)
  integer :: i, j, k, v, a, b
  double precision :: d(3), u(3), s, r, delta, g, h, z
  e = 0d0
  de(:, 1:3) = 0d0
  do j = 1, nfix
    v = ifix(j)
    if (v <= 0) exit
    u = cc(v, 1:3) - ccfix(j, 1:3)
    e = e + ((u(1)*u(1) + u(2)*u(2)) + u(3)*u(3))*fix
    de(v, 1:3) = de(v, 1:3) + (fix + fix)*u
  end do
  do v = 1, natm
    z = cc(v, 3)
    e = e + z*(z*fz)
    de(v, 3) = de(v, 3) + (fz + fz)*z
  end do
  do i = 1, natm - 1
    do j = i + 1, natm
      d = cc(i, 1:3) - cc(j, 1:3)
      s = (d(1)*d(1) + d(2)*d(2)) + d(3)*d(3)
      e = e + fnb1/(s*s)
      e = e + fnb2/s
      g = -(fnb2 + fnb2)/(s*s) - (4*fnb1)/((s*s)*s)
      de(i, 1:3) = de(i, 1:3) + g*d
      de(j, 1:3) = de(j, 1:3) - g*d
    end do
  end do
  do k = 1, nbnd
    a = ibnd(k)
    b = jbnd(k)
    d = cc(a, 1:3) - cc(b, 1:3)
    s = (d(1)*d(1) + d(2)*d(2)) + d(3)*d(3)
    r = sqrt(s)
    delta = r - rbnd(k)
    h = ((fb + fb)*delta)/r
    de(a, 1:3) = de(a, 1:3) + h*d
    de(b, 1:3) = de(b, 1:3) - h*d
    e = e + delta*(fb*delta)
    e = e - fnb1/(s*s)
    e = e - fnb2/s
    g = -(fnb2 + fnb2)/(s*s) - (4*fnb1)/((s*s)*s)
    de(a, 1:3) = de(a, 1:3) - g*d
    de(b, 1:3) = de(b, 1:3) + g*d
  end do
end subroutine flatten_func_grad
