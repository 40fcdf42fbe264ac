#pragma once
// One worker job from its start to its end: the status block set running,
// the job's log, its report (which also hears the outside programs the job
// runs), the procedure's pass, and the end published from the report.
#include <functional>
#include <string>

#include "maker/job_report.h"

// What a job does once its pass is over and before it counts as ended, from
// its report.
using JobEnding = std::function<void(const JobReport&)>;

// kind and what as the job log takes them. The pass fills the report; every
// object it holds is gone before the ending runs and the job counts as ended.
void runJob(const std::string& kind, const std::string& what, const std::function<void(JobReport&)>& pass,
            const JobEnding& ending = JobEnding());

// The ending of a job that wrote the stick's data volume: the data partition
// the job made (number 1) is dressed while it is one, unless the job left the
// stick as the user had it.
JobEnding dressingEnding(int diskNumber);
