// The point-normal front of the PCL reconstruction methods.
#include "reconstruction/point_conversions.h"
#include "reconstruction/surface_reconstruction.h"

#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>

// Gives one output point per input point, in input order: its position with a normal and curvature
// fitted to its k nearest neighbours, itself among them. No viewpoint is set, so normals are
// turned toward the cloud's sensor origin.
std::shared_ptr<pcl::PointCloud<pcl::PointNormal>> buildCloudWithNormals(vtkPolyData* input, int k) {
  // Point clouds hold fixed-size Eigen members, hence the aligned allocator.
  auto cloud = std::allocate_shared<pcl::PointCloud<pcl::PointXYZ>>(
      Eigen::aligned_allocator<pcl::PointCloud<pcl::PointXYZ>>());
  polyDataToPointCloud(*cloud, input);

  pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> estimation;
  auto tree = std::allocate_shared<pcl::search::KdTree<pcl::PointXYZ>>(
      Eigen::aligned_allocator<pcl::search::KdTree<pcl::PointXYZ>>(), true);
  tree->setInputCloud(cloud);
  estimation.setSearchMethod(tree);
  estimation.setInputCloud(cloud);
  estimation.setKSearch(k);
  auto normals = std::allocate_shared<pcl::PointCloud<pcl::Normal>>(
      Eigen::aligned_allocator<pcl::PointCloud<pcl::Normal>>());
  estimation.compute(*normals);

  auto withNormals = std::allocate_shared<pcl::PointCloud<pcl::PointNormal>>(
      Eigen::aligned_allocator<pcl::PointCloud<pcl::PointNormal>>());
  // Joins by index, which works because compute writes one normal for every point of cloud.
  pcl::concatenateFields(*cloud, *normals, *withNormals);
  return withNormals;
}
