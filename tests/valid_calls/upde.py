import numpy as np
import qor_kernel as qk

from valid_calls import Call

N = 4


def arrays():
    phases = np.linspace(0.0, 2.0, N)
    omegas = np.linspace(0.5, 1.0, N)
    return phases, omegas, np.full(N * N, 0.2), np.zeros(N * N)


def step_args():
    phases, omegas, knm, alpha = arrays()
    return (phases, omegas, knm, 0.1, 0.0, alpha)


def schedule_args(steps=2):
    phases, omegas, knm, alpha = arrays()
    return phases, np.tile(omegas, steps), knm, alpha


def doppler_args():
    phases, schedule, knm, alpha = schedule_args()
    return (phases, schedule, knm, 0.1, 0.0, alpha, np.full(2 * N, 0.1), 0.5, 1e-3, 2)


def moving_frame_args():
    phases, schedule, knm, alpha = schedule_args()
    return (phases, np.linspace(0.0, 1.0, N), schedule, knm, 0.1, 0.0, alpha, np.full(2 * N, 0.1),
            0.2, 1, 1.0, 1.0, 1e-3, 0.5, 1e-3, 2)


def stepper():
    return qk.PyUPDEStepper(N, dt=0.01, method="rk4")


CALLS = {
    "PyUPDEStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01, "method": "rk45"}),
    "PyUPDEStepper.step": lambda: Call(obj=stepper(), args=step_args()),
    "PyUPDEStepper.run": lambda: Call(obj=stepper(), args=step_args() + (3,)),
    "PyUPDEStepper.run_omega_schedule": lambda: Call(
        obj=stepper(), args=(lambda p, s, k, a: (p, s, k, 0.1, 0.0, a, 2))(*schedule_args())
    ),
    "PyUPDEStepper.run_doppler_schedule": lambda: Call(obj=stepper(), args=doppler_args()),
    "PyUPDEStepper.run_moving_frame_schedule": lambda: Call(obj=stepper(), args=moving_frame_args()),
    "PyUPDEStepper.set_plasticity": lambda: Call(obj=stepper(), args=(0.01, 0.0, 1.0)),
    "PyUPDEStepper.disable_plasticity": lambda: Call(obj=stepper()),
    "PyUPDEStepper.order_parameter": lambda: Call(obj=stepper()),
}
